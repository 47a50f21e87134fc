// What tests that drive the program under Xvfb need beside xdotool, on the display that DISPLAY
// names:
//   x-helper grab OUT.png [X Y W H]
//                              a picture of the whole screen, or of that part of it
//   x-helper windows CLASS     the viewable windows whose WM_CLASS class is CLASS, embedded ones
//                              included, one a line: id x y width height (x, y on the screen)
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Grab(int argc, char* argv[], const char* File, const int* Part)
{
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Pixels as the X server has them, whatever scale the caller's environment asks for.
  unsetenv("QT_SCALE_FACTOR");
  QGuiApplication App(argc, argv);
  QScreen* Screen = QGuiApplication::primaryScreen();
  const QPixmap Picture =
      !Screen ? QPixmap() : Part ? Screen->grabWindow(0, Part[0], Part[1], Part[2], Part[3]) : Screen->grabWindow(0);
  if (Picture.isNull() || !Picture.save(QString::fromLocal8Bit(File), "PNG")) {
    std::fprintf(stderr, "x-helper: could not save %s\n", File);
    return 1;
  }
  return 0;
}

std::string WindowClass(xcb_connection_t* Connection, xcb_window_t Window)
{
  xcb_get_property_reply_t* Reply = xcb_get_property_reply(
      Connection, xcb_get_property(Connection, 0, Window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
  std::string Class;
  if (Reply) {
    // Two NUL-terminated strings: the instance, then the class.
    const char* Data = static_cast<const char*>(xcb_get_property_value(Reply));
    const std::string Both(Data, static_cast<std::size_t>(xcb_get_property_value_length(Reply)));
    const std::size_t Nul = Both.find('\0');
    if (Nul != std::string::npos)
      Class = Both.substr(Nul + 1, Both.find('\0', Nul + 1) - Nul - 1);
    std::free(Reply);
  }
  return Class;
}

void ListWindows(xcb_connection_t* Connection, xcb_window_t Root, xcb_window_t Window, const std::string& Class)
{
  xcb_query_tree_reply_t* Tree = xcb_query_tree_reply(Connection, xcb_query_tree(Connection, Window), nullptr);
  if (!Tree)
    return;
  const xcb_window_t* Children = xcb_query_tree_children(Tree);
  const int Count = xcb_query_tree_children_length(Tree);
  for (int I = 0; I < Count; ++I) {
    const xcb_window_t Child = Children[I];
    xcb_get_window_attributes_reply_t* Attributes =
        xcb_get_window_attributes_reply(Connection, xcb_get_window_attributes(Connection, Child), nullptr);
    const bool Viewable = Attributes && Attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(Attributes);
    if (!Viewable)
      continue;
    if (WindowClass(Connection, Child) == Class) {
      xcb_get_geometry_reply_t* Geometry =
          xcb_get_geometry_reply(Connection, xcb_get_geometry(Connection, Child), nullptr);
      xcb_translate_coordinates_reply_t* Place = xcb_translate_coordinates_reply(
          Connection, xcb_translate_coordinates(Connection, Child, Root, 0, 0), nullptr);
      if (Geometry && Place)
        std::printf("%u %d %d %u %u\n", Child, Place->dst_x, Place->dst_y, Geometry->width, Geometry->height);
      std::free(Geometry);
      std::free(Place);
    }
    ListWindows(Connection, Root, Child, Class);
  }
  std::free(Tree);
}

int Windows(const char* Class)
{
  xcb_connection_t* Connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(Connection)) {
    std::fprintf(stderr, "x-helper: cannot open the display\n");
    xcb_disconnect(Connection);
    return 1;
  }
  const xcb_window_t Root = xcb_setup_roots_iterator(xcb_get_setup(Connection)).data->root;
  ListWindows(Connection, Root, Root, Class);
  xcb_disconnect(Connection);
  return 0;
}

} // namespace

int main(int argc, char* argv[])
{
  if (argc == 3 && std::string(argv[1]) == "grab")
    return Grab(argc, argv, argv[2], nullptr);
  if (argc == 7 && std::string(argv[1]) == "grab") {
    const int Part[4] = {std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
    return Grab(argc, argv, argv[2], Part);
  }
  if (argc == 3 && std::string(argv[1]) == "windows")
    return Windows(argv[2]);
  std::fprintf(stderr, "usage: x-helper grab OUT.png [X Y W H] | x-helper windows CLASS\n");
  return 2;
}
