#include "kestrel_ts_opengl/dispatch_dialogs.h"

#include "kestrel_ts_opengl/dispatch_target.h"
#include "tq_core/msg/tqmsg.h"

namespace {

// Values from here on are not errors the user can act on.
constexpr uint32_t kFirstSilentValue = 150;

} // namespace

void HandleRemoteAccessError(CDispatchTarget& wnd, CTQMSG* msg, int items)
{
    (void)items;
    const uint32_t value = msg->GetU32();
    if (msg->GetError() || value >= kFirstSilentValue)
        return;
    wnd.ShowRemoteAccessDialog(true);
}
