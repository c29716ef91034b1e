#include "gtk_screen.hpp"

#include "gtk_ptr.hpp"

// GTK 4.18 deprecates the X11 calls, and offers no work area in their place.
#if !GTK_CHECK_VERSION(4, 18, 0)
#include <gdk/x11/gdkx.h>
#endif

namespace mirvane {

std::optional<Area> work_area(GtkWidget* window) {
  GListModel* monitors = gdk_display_get_monitors(gtk_widget_get_display(window));
  GObjectPtr<GdkMonitor> monitor(GDK_MONITOR(g_list_model_get_item(monitors, 0)));
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
#if !GTK_CHECK_VERSION(4, 18, 0)
  if (GDK_IS_X11_MONITOR(monitor.get())) {
    gdk_x11_monitor_get_workarea(monitor.get(), &area);
    return Area{area.width, area.height};
  }
#endif
  gdk_monitor_get_geometry(monitor.get(), &area);
  return Area{area.width, area.height};
}

}  // namespace mirvane
