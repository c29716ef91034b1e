#include "gtk_screen.hpp"

#include <gdk/x11/gdkx.h>

#include "gtk_ptr.hpp"

namespace mirvane {

std::optional<Area> work_area(GtkWidget* window) {
  GListModel* monitors = gdk_display_get_monitors(gtk_widget_get_display(window));
  GObjectPtr<GdkMonitor> monitor(GDK_MONITOR(g_list_model_get_item(monitors, 0)));
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  if (GDK_IS_X11_MONITOR(monitor.get()))
    gdk_x11_monitor_get_workarea(monitor.get(), &area);
  else
    gdk_monitor_get_geometry(monitor.get(), &area);
  return Area{area.width, area.height};
}

}  // namespace mirvane
