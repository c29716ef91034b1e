// The embedded files (the status page) under their own scheme.
#include "webkit_scheme.hpp"

#include <webkit/webkit.h>

#include <string>
#include <utility>

#include "assets.hpp"
#include "gtk_ptr.hpp"
#include "navigation.hpp"

namespace mirvane {
namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  auto asset = find_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytesPtr data(g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
      bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data.get()));
  webkit_uri_scheme_request_finish(request, stream.get(),
                                   static_cast<gint64>(g_bytes_get_size(data.get())),
                                   asset->content_type.c_str());
}

}  // namespace

void register_asset_scheme() {
  WebKitWebContext* context = webkit_web_context_get_default();
  // One window on one local server: no back-forward cache keeping old pages (and their web
  // processes) alive, no large memory cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, window_rules().asset_scheme.c_str(), serve_asset,
                                         nullptr, nullptr);
  // Server pages must not fetch or frame the embedded files.
  webkit_security_manager_register_uri_scheme_as_display_isolated(
      webkit_web_context_get_security_manager(context), window_rules().asset_scheme.c_str());
}

}  // namespace mirvane
