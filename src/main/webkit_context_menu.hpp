#pragma once

#include <webkit/webkit.h>

namespace mirvane {

// Shows in the context menu of `view` only what works there (see plan_context_menu), with the
// web inspector when the developer's variable asks for it.
void use_window_context_menu(WebKitWebView* view);

}  // namespace mirvane
