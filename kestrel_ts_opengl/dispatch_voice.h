// The hot-word voice path's part of the shell: the controller's voice
// configuration (VOICE_PROCESSOR_CONFIG, 20229) waits in the main window
// until the worker brings the model files into the cache and hands it to
// the stream server. VOICE_CONTROL reaches the detector through the stream
// server's sub-messages (20300 sub-code 9).
#pragma once

class CDispatchTarget;
class CTQMSG;

// 20229: the configuration record.
void HandleVoiceProcessorConfig(CDispatchTarget& wnd, CTQMSG* msg, int items);
