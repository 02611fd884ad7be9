// The program: start-up, the global service objects, shutdown, and the
// folder and shell helpers the rest of the viewer uses.
//
// Start-up (AppMain, main thread), in this order:
//  - clocks;
//  - the controller session and the client identity (adapter address,
//    computer name);
//  - the command line (cmdline.h);
//  - a handed-over link (/SOCKET:, /SOCKFILE:) is adopted and probed with
//    a TQMSG_CLIENT_READY query; a link that does not answer is closed;
//  - a loopback link (/LOOPBACK:port);
//  - the quoted -systemid= form goes to the session as login data (the
//    launcher's command-line page connects with it);
//  - the cache folder, the font folder in it, the start-up font server
//    and the text-atlas factory;
//  - the image store and its built-in images;
//  - window geometry; the root CMainWnd, its window and GL context (exit
//    code 1 without GL 2.0);
//  - the worker starts when there is a link or the start was a handed-over
//    or loopback one; without a link the root's connection handler runs
//    (after a handed-over or loopback start it ends the program, else it
//    shows the launcher);
//  - the main loop until the window closes; then everything is deleted in
//    a fixed order.
//
// Threads: AppMain and the helpers run on the main thread unless stated.
#pragma once

#include <string>

#include "tq_core/util/tqstring.h"

// The program's life; the process exit code.
int AppMain(const char* commandLine);

// The cache folder (resource files, fonts, downloads), created when
// missing; the executable's folder when it cannot be created. UTF-16.
CTQString GetCacheFolder();
// The same as a UTF-8 path.
std::string GetCacheFolderPath();
// The folder of the viewer's settings (saved systems, pass code). UTF-16.
CTQString GetAppDataFolder();

// Opens a web address with the desktop's opener. Only http:// and https://
// addresses are opened (the controller names them; anything else - a file,
// a program, another scheme - is refused and traced). Any thread.
// 1 when the opener started.
int RunProgram(const CTQString& target);
// Whether RunProgram would open it.
bool IsWebAddress(const std::string& text);
