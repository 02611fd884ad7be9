// The widget classes of the media folders, registered with the surf
// factory next to the framework's own (RegisterAllSurfTypes).
#pragma once

void RegisterMediaSurfTypes();
