#pragma once

#include <webkit/webkit.h>

namespace mirvane {

// Offers the downloads of `view` that the user asked for in a save dialog, one per click or key
// press in the page, and cancels the rest, also any download whose view is gone or is not the
// window's.
void watch_downloads(WebKitWebView* view);

// Downloads `uri` for the user, who asked for it from the context menu of `view`: loads it
// with the page's Referer and saves the answer (see decide_response).
void download_for_user(WebKitWebView* view, const char* uri);

// For the response decisions of `view`: turns the answer the user asked to save into a
// download. False leaves the decision to WebKit.
bool decide_response(WebKitWebView* view, WebKitPolicyDecision* decision);

}  // namespace mirvane
