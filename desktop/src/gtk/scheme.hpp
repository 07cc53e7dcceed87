#pragma once
// Serves the packaged files on the app:// scheme, each with its content type and the page's
// content-security policy.

#include <webkit2/webkit2.h>

#include <string>

namespace morvale::gtk {

// Registers the scheme on the context; must run before the first page load.
void register_app_scheme(WebKitWebContext* context, std::string content_security_policy);

}  // namespace morvale::gtk
