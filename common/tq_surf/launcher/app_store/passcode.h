// The application pass code and its file, passcode.dat.
//
// File (little-endian): u32 version (1 when written; any value is read and
// otherwise ignored), then the code as a text in the CTQFile string form.
// An empty text, a missing file or one that cannot be read means that no
// code is set. The file lives in the application-data folder and is kept as
// mysystems.dat is (controllerlist.h): folder 0700, a temporary file of mode
// 0600 renamed into place, ".bad" for a file that failed to load.
//
// Threads: main thread.
#pragma once

#include "tq_core/util/tqstring.h"

class CTQFile;

// The folder + "/passcode.dat"; empty when there is no folder.
CTQString GetPasscodeFilePath(const CTQString& folder);
// The stored code; empty when none is set or the file cannot be read.
CTQString ReadPasscode(const CTQString& folder);
// Stores the code (an empty text turns it off). 1 when the file holds it; 0
// when it could not be written (the file is then as it was).
int WritePasscode(const CTQString& folder, const CTQString& code);

// The reader and writer over an open file. ReadPasscodeFrom gives 0 (and an
// empty code) for a file that ends early.
int ReadPasscodeFrom(CTQFile* file, CTQString* code);
int WritePasscodeTo(CTQFile* file, const CTQString& code);
