/*
 * Opens a link through launch_uri without a parent, after is_safe_link accepts it.
 */
#include "utilities/link_open.h"

#include "utilities/gtk_compat.h"
#include "utilities/links.h"

namespace vindara {

void open_link(const std::string& link) {
    if (!is_safe_link(link)) return;
    launch_uri(nullptr, link);
}

}  // namespace vindara
