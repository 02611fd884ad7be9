// The hot-word sessions of the program: pocketsphinx keyword spotting with
// the system's en-us acoustic model and dictionary.
//
// A model's keywords come from, in order:
// 1. its selected resource's file in the cache folder, when that is a
//    keyword list: lines "phrase /threshold/" whose words are all in the
//    dictionary (used as it is);
// 2. the line of hotwords.txt in the config folder that starts with the
//    model id: "<id> <phrase> /<threshold>/";
// 3. "computer" at 1e-40.
#pragma once

#include <string>
#include <vector>

#include "tq_media/sound/hotword.h"

struct HotwordPaths {
    std::string cacheFolder;
    std::string hotwordsFile;
    std::string acousticModel; // the model folder
    std::string dictionary;
};

// The XDG folders and the model of Debian's pocketsphinx-en-us.
HotwordPaths DefaultHotwordPaths();

struct HotwordKeyword {
    std::string phrase; // lower case, single spaces
    std::string threshold;
};

// Parses "phrase /threshold/"; false for anything else.
bool ParseKeywordLine(const std::string& line, HotwordKeyword* out);

// The keywords of a model's selected resource (see the top), the words
// they use checked against the dictionary.
std::vector<HotwordKeyword> ResolveHotwordKeywords(const HotwordPaths& paths, const CVoiceProcessorModelConfig& config,
                                                   int resource);

HotwordSpotterFactory MakeSphinxSpotterFactory(HotwordPaths paths);
