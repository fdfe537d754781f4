/*
 * Builds a SelectionNotify reply that echoes the request's requestor, selection, target and time.
 * Only for the uri-list target does it first write the list to the requestor's property as 8-bit
 * data.
 */
#include "xdndSelection.h"

#include <X11/Xatom.h>

namespace kelvo::test {

bool answerUriListRequest(Display* display, const XSelectionRequestEvent& request, Atom uriList,
                          const std::string& uris) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  // None as the property tells the requestor the conversion was refused, which is the reply for
  // any other target.
  reply.xselection.property = None;
  const bool handed = request.target == uriList;
  if (handed) {
    XChangeProperty(display, request.requestor, request.property, uriList, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
    reply.xselection.property = request.property;
  }
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XFlush(display);
  return handed;
}

}  // namespace kelvo::test
