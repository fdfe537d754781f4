#pragma once
// The source side of an X drag and drop in tests: answers the drop target's request
// for the dragged list, as a file manager does.
#include <X11/Xlib.h>

#include <string>

namespace kelvo::test {

// Replies to `request` with `uris` when it asks for `uriList`, else with no data;
// true when the list was handed over.
bool answerUriListRequest(Display* display, const XSelectionRequestEvent& request, Atom uriList,
                          const std::string& uris);

}  // namespace kelvo::test
