/*
 * Puts an RGB image on the X11 CLIPBOARD selection as PNG and serves it to other clients from a
 * background thread. setImage checks and encodes the image, then creates the Server on first use
 * or after its connection broke. It stores the PNG under the mutex, claims the selection, confirms
 * ownership with a round trip, and wakes the thread through a pipe. The thread drains X events and
 * answers requests for TARGETS and image/png, sending large images in INCR chunks as the requestor
 * deletes each one. Losing the selection or the connection drops the data, which is what
 * holdsImage reports.
 */
#include "imageClipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "common/error.h"
#include "common/log.h"
#include "common/threadName.h"
#include "common/uniqueFd.h"
#include "rgbPng.h"

namespace kelvo {
namespace {

// Data above this size goes in INCR chunks of this size (also kept below the server's
// request limit).
constexpr size_t kChunkLimit = size_t(256) << 10;
// A requestor that stops deleting the property it reads is dropped after this long.
constexpr auto kTransferTimeout = std::chrono::seconds(10);
// The poll timeout lets expireTransfers run even when no events arrive.
constexpr int kIdlePollMs = 1000;

// xcb replies and events are malloc'd by the library and must be released with free.
template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

// Blocks on a round trip; with only_if_exists at 0 the atom is created if missing. A failed reply
// gives NONE, which connect checks.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name);
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

// The product is taken in 64 bits so large sizes cannot overflow int. For example, 2x3 needs
// exactly 18 bytes.
void checkClipboardImage(int width, int height, size_t bytes) {
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) * 3 != bytes)
    throw error_t("invalid clipboard image");
}

// The connection, its unmapped window and the serving thread. The data and the
// ownership flag are shared with setImage under the mutex; everything else belongs
// to the thread.
struct ImageClipboard::Server {
  // offset counts the bytes already sent; lastStep is when the last chunk went out, used for
  // expiry.
  struct Transfer {
    std::shared_ptr<const std::vector<uint8_t>> data;
    size_t offset = 0;
    std::chrono::steady_clock::time_point lastStep;
  };

  xcb_connection_t* connection = nullptr;
  xcb_window_t window = XCB_WINDOW_NONE;
  xcb_atom_t clipboard = XCB_ATOM_NONE, targets = XCB_ATOM_NONE, png = XCB_ATOM_NONE, incr = XCB_ATOM_NONE;
  size_t chunk = kChunkLimit;
  // Writing one byte to wakeWrite makes the thread's poll return.
  UniqueFd wakeRead, wakeWrite;
  std::atomic<bool> stopping{false};
  std::thread thread;

  mutable std::mutex mutex;
  std::shared_ptr<const std::vector<uint8_t>> data;  // null while the clipboard is not ours
  // INCR transfers in progress, by requestor window and property.
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers;

  // stopping is set before the wake byte so the thread sees it once poll returns. The join comes
  // before the disconnect because the thread uses the connection. If connect failed before the
  // thread started, only the disconnect runs.
  ~Server() {
    if (thread.joinable()) {
      stopping = true;
      const char byte = 0;
      (void)!::write(wakeWrite.get(), &byte, 1);
      thread.join();
    }
    if (connection) xcb_disconnect(connection);
  }

  // Throws error_t "failed to set clipboard image" when there is no display.
  void connect(const std::string& display) {
    // xcb_connect returns a connection object even on failure, so the error is checked separately.
    connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
      log_file::global().error("[clipboard] cannot connect to the X display");
      throw error_t("failed to set clipboard image");
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    clipboard = internAtom(connection, "CLIPBOARD");
    targets = internAtom(connection, "TARGETS");
    png = internAtom(connection, "image/png");
    incr = internAtom(connection, "INCR");
    // The server's limit is in 4-byte units, the request's header included.
    const size_t limit = size_t(xcb_get_maximum_request_length(connection)) * 4;
    // With a limit of 65535 units, 262140 bytes minus 1024 gives 261116, which is below 256 KiB,
    // so chunk is 261116.
    chunk = std::min(kChunkLimit, limit > 1024 ? limit - 1024 : limit / 2);
    int ends[2];
    // Non-blocking ends make the drain loop stop once the pipe is empty, and make writes never
    // block.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0 || !clipboard || !targets || !png || !incr) {
      log_file::global().error("[clipboard] cannot set up the clipboard window");
      throw error_t("failed to set clipboard image");
    }
    wakeRead = UniqueFd(ends[0]);
    wakeWrite = UniqueFd(ends[1]);
    // The flush sends the window creation and interned atoms before the thread starts serving.
    xcb_flush(connection);
    thread = std::thread([this] { serve(); });
  }

  void serve() {
    setThreadName("clipboard");
    pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
    // Each turn handles queued events, drops stale transfers, and sends replies. It then sleeps
    // until X input, a wake byte or the timeout.
    while (!stopping) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(connection)) {
        XcbReply<xcb_generic_event_t> event(raw);
        handle(*event);
      }
      expireTransfers();
      xcb_flush(connection);
      // On a broken connection the data is dropped, so holdsImage turns false and the next
      // setImage builds a new Server.
      if (xcb_connection_has_error(connection)) {
        log_file::global().error("[clipboard] the X connection broke; the copied image is gone");
        std::lock_guard lock(mutex);
        data.reset();
        return;
      }
      ::poll(fds, 2, kIdlePollMs);
      char drain[64];
      // The pipe is emptied so the next poll does not return at once.
      while (::read(wakeRead.get(), drain, sizeof drain) > 0) {
      }
    }
  }

  void handle(const xcb_generic_event_t& event) {
    // Masking off the high bit treats events sent by other clients like ordinary ones.
    switch (event.response_type & 0x7f) {
      case XCB_SELECTION_REQUEST: answer(reinterpret_cast<const xcb_selection_request_event_t&>(event)); break;
      case XCB_SELECTION_CLEAR: {
        const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
        // Another client took the clipboard, so the image is no longer served.
        if (clear.selection == clipboard) {
          std::lock_guard lock(mutex);
          data.reset();
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        // A requestor deletes the property after reading each chunk; only that deletion advances
        // its transfer.
        if (change.state == XCB_PROPERTY_DELETE) continueTransfer(change.window, change.atom);
        break;
      }
      default: break;  // errors: a requestor that went away; its transfer expires
    }
  }

  // The shared pointer is copied under the lock, so setImage can replace the data while an older
  // image is still being sent.
  void answer(const xcb_selection_request_event_t& request) {
    // Obsolete clients name no property: the target's name is used for it.
    const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    std::shared_ptr<const std::vector<uint8_t>> image;
    {
      std::lock_guard lock(mutex);
      image = data;
    }
    bool given = false;
    // Requests for other selections or targets, or arriving while no image is held, are refused:
    // the notify then carries property NONE.
    if (request.selection == clipboard && image) {
      if (request.target == targets) {
        const xcb_atom_t offered[] = {targets, png};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 2,
                            offered);
        given = true;
      } else if (request.target == png) {
        given = true;
        // Images up to one chunk go in a single property. Larger ones announce their size with an
        // INCR property, and the first chunk follows when the requestor deletes it.
        if (image->size() <= chunk) {
          xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, png, 8,
                              uint32_t(image->size()), image->data());
        } else {
          // Watch the requestor delete each chunk before the first one is announced.
          const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(connection, request.requestor, XCB_CW_EVENT_MASK, &events);
          // The announced size is clamped to 32 bits.
          const uint32_t size = uint32_t(std::min<size_t>(image->size(), UINT32_MAX));
          xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1, &size);
          // A repeated request for the same window and property restarts that transfer.
          transfers[{request.requestor, property}] = {image, 0, std::chrono::steady_clock::now()};
        }
      }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = given ? property : xcb_atom_t(XCB_ATOM_NONE);
    // An empty event mask delivers the notify to the client that created the requestor window.
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
  }

  // The requestor read (deleted) the last chunk: the next one, or the empty one that ends.
  void continueTransfer(xcb_window_t requestor, xcb_atom_t property) {
    const auto found = transfers.find({requestor, property});
    if (found == transfers.end()) return;
    Transfer& transfer = found->second;
    // Size becomes 0 once offset reaches the end, and that empty property ends the transfer. For
    // example, 600000 bytes with chunk 261116 go as 261116, 261116, 77768, then 0.
    const size_t size = std::min(chunk, transfer.data->size() - transfer.offset);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, png, 8, uint32_t(size),
                        transfer.data->data() + transfer.offset);
    transfer.offset += size;
    transfer.lastStep = std::chrono::steady_clock::now();
    if (size == 0) {
      const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(connection, requestor, XCB_CW_EVENT_MASK, &none);
      transfers.erase(found);
    }
  }

  void expireTransfers() {
    const auto now = std::chrono::steady_clock::now();
    // Drops transfers whose requestor has not deleted a chunk for longer than kTransferTimeout.
    std::erase_if(transfers, [&](const auto& entry) { return now - entry.second.lastStep > kTransferTimeout; });
  }
};

ImageClipboard::ImageClipboard(std::string display) : display_(std::move(display)) {}

ImageClipboard::~ImageClipboard() = default;

// Checking and encoding happen before the server is touched, so a bad image leaves the clipboard
// as it was. Encoding errors are logged and rethrown as the generic failure.
void ImageClipboard::setImage(int width, int height, const std::vector<uint8_t>& rgb) {
  checkClipboardImage(width, height, rgb.size());
  std::shared_ptr<const std::vector<uint8_t>> png;
  try {
    png = std::make_shared<const std::vector<uint8_t>>(encodeRgbPng(width, height, rgb.data()));
  } catch (const error_t& e) {
    log_file::global().error("[clipboard] %s", e.what());
    throw error_t("failed to set clipboard image");
  }
  // A connection that broke (the X server went away) is replaced by a new one.
  if (server_ && xcb_connection_has_error(server_->connection)) server_.reset();
  if (!server_) {
    // server_ is set only after connect succeeds, so a failed connect leaves it null and the next
    // call retries.
    auto server = std::make_unique<Server>();
    server->connect(display_);
    server_ = std::move(server);
  }
  Server& server = *server_;
  {
    std::lock_guard lock(server.mutex);
    // The data is stored before ownership is claimed, so a request arriving right after the claim
    // finds it.
    server.data = png;
  }
  xcb_set_selection_owner(server.connection, server.window, server.clipboard, XCB_CURRENT_TIME);
  const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(server.connection, server.clipboard);
  XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(server.connection, cookie, nullptr));
  // If the round trip shows another owner, the data is dropped so holdsImage reports false.
  if (!owner || owner->owner != server.window) {
    std::lock_guard lock(server.mutex);
    server.data.reset();
    log_file::global().error("[clipboard] the X server did not give us the clipboard");
    throw error_t("failed to set clipboard image");
  }
  // The reply may have carried requests along with it: let the thread look.
  const char byte = 0;
  (void)!::write(server.wakeWrite.get(), &byte, 1);
  log_file::global().message("[clipboard] image %dx%d copied (%zu bytes of PNG)", width, height, png->size());
}

// True only while the server holds data that has not been cleared by losing the selection, a
// broken connection or a failed claim.
bool ImageClipboard::holdsImage() const {
  if (!server_) return false;
  std::lock_guard lock(server_->mutex);
  return server_->data != nullptr;
}

}  // namespace kelvo
