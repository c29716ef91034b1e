/*
 * Loads an address in a view with a Referer header carried over from another request, and reads
 * that header back from a request.
 */
#include "gtk_ptr.hpp"
#include "webkit_view_state.hpp"

namespace mirvane {

void load_here(WebKitWebView* view, const char* uri, const char* referer) {
  GObjectPtr<WebKitURIRequest> request(webkit_uri_request_new(uri));
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request.get());
  // A null or empty Referer leaves the request's headers as they are.
  if (referer != nullptr && *referer != '\0' && headers != nullptr)
    soup_message_headers_replace(headers, "Referer", referer);
  webkit_web_view_load_request(view, request.get());
}

const char* referer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  return headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
}

}  // namespace mirvane
