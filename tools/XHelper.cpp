// What tests that drive the program under Xvfb need beside xdotool, on the display that DISPLAY
// names:
//   x-helper grab OUT.png      a picture of the whole screen
//   x-helper close WINDOW-ID   asks a window to close, as a window manager's close button does
//                              (WM_DELETE_WINDOW; xdotool's windowclose destroys it instead)
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t Atom(xcb_connection_t* Connection, const char* Name)
{
  xcb_intern_atom_reply_t* Reply =
      xcb_intern_atom_reply(Connection, xcb_intern_atom(Connection, 0, std::strlen(Name), Name), nullptr);
  const xcb_atom_t Result = Reply ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(Reply);
  return Result;
}

int Grab(int argc, char* argv[], const char* File)
{
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QGuiApplication App(argc, argv);
  QScreen* Screen = QGuiApplication::primaryScreen();
  const QPixmap Picture = Screen ? Screen->grabWindow(0) : QPixmap();
  if (Picture.isNull() || !Picture.save(QString::fromLocal8Bit(File), "PNG")) {
    std::fprintf(stderr, "x-helper: could not save %s\n", File);
    return 1;
  }
  return 0;
}

int Close(const char* WindowText)
{
  char* End = nullptr;
  const unsigned long Window = std::strtoul(WindowText, &End, 0);
  if (!End || *End || Window == 0) {
    std::fprintf(stderr, "x-helper: not a window id: %s\n", WindowText);
    return 2;
  }
  xcb_connection_t* Connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(Connection)) {
    std::fprintf(stderr, "x-helper: cannot open the display\n");
    xcb_disconnect(Connection);
    return 1;
  }
  xcb_client_message_event_t Event{};
  Event.response_type = XCB_CLIENT_MESSAGE;
  Event.format = 32;
  Event.window = static_cast<xcb_window_t>(Window);
  Event.type = Atom(Connection, "WM_PROTOCOLS");
  Event.data.data32[0] = Atom(Connection, "WM_DELETE_WINDOW");
  Event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(Connection, 0, Event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&Event));
  const bool Ok = xcb_flush(Connection) > 0;
  xcb_disconnect(Connection);
  return Ok ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
  if (argc == 3 && std::string(argv[1]) == "grab")
    return Grab(argc, argv, argv[2]);
  if (argc == 3 && std::string(argv[1]) == "close")
    return Close(argv[2]);
  std::fprintf(stderr, "usage: x-helper grab OUT.png | x-helper close WINDOW-ID\n");
  return 2;
}
