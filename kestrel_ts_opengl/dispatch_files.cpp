#include "kestrel_ts_opengl/dispatch_files.h"

#include "kestrel_ts_opengl/dispatch_target.h"
#include "tq_core/msg/tqmsg.h"

namespace {

struct FileRequest {
    uint32_t requestId = 0;
    CTQString description;
    CTQString pattern;
    CTQString title;
    CTQString extension;
};

// false for a record too short to hold the request.
bool ReadFileRequest(CTQMSG* msg, FileRequest* out)
{
    out->requestId = msg->GetU32();
    msg->GetString(out->description);
    msg->GetString(out->pattern);
    msg->GetString(out->title);
    msg->GetString(out->extension);
    return !msg->GetError();
}

} // namespace

void HandleFileOpen(CDispatchTarget& wnd, CTQMSG* msg, int)
{
    FileRequest r;
    if (ReadFileRequest(msg, &r))
        wnd.OpenFileForController(r.requestId, r.description, r.pattern, r.title, r.extension);
}

void HandleFileSave(CDispatchTarget& wnd, CTQMSG* msg, int)
{
    FileRequest r;
    if (ReadFileRequest(msg, &r))
        wnd.SaveFileForController(r.requestId, r.description, r.pattern, r.title, r.extension);
}

void HandleFileSaveData(CDispatchTarget& wnd, CTQMSG* msg, int)
{
    wnd.OnSaveFileData(msg);
}

void HandleFileSaveCancel(CDispatchTarget& wnd, CTQMSG*, int)
{
    wnd.CancelSaveFile();
}
