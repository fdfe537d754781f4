/*
 * Starts node operations one at a time in request order, with each node holding at most one
 * ticket.
 */
#include "nodes/operationQueue.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/log.h"

namespace kelvo {

bool OperationQueue::enqueue(Node* node, Operation start, Operation cancel) {
  // The pending test keeps each node to a single ticket or the active slot.
  if (!node || closed_ || pending(node)) return false;
  tickets_.push_back({node, std::move(start), std::move(cancel)});
  pump();
  return true;
}

bool OperationQueue::pending(const Node* node) const {
  if (!node) return false;
  if (active_ == node) return true;
  return std::any_of(tickets_.begin(), tickets_.end(), [node](const Ticket& t) { return t.node == node; });
}

void OperationQueue::pump() {
  if (closed_ || starting_) return;
  // The loop starts another ticket only when a start function has already finished its own node.
  while (!closed_ && !active_ && !tickets_.empty()) {
    Ticket ticket = std::move(tickets_.front());
    tickets_.pop_front();
    active_ = ticket.node;
    // While set, a nested pump from an enqueue inside the start function returns at once.
    starting_ = true;
    try {
      if (ticket.start) ticket.start();
    } catch (...) {
      starting_ = false;
      // The start function may already have cleared its node through finish, so only that node's
      // active slot is cleared.
      if (active_ == ticket.node) active_ = nullptr;
      throw;
    }
    starting_ = false;
  }
}

bool OperationQueue::pumpFrame() {
  try {
    pump();
    return true;
  } catch (const std::exception& e) {
    log_file::global().error("[graph] operation start failed: %s", e.what());
  }
  return false;
}

bool OperationQueue::cancelQueued(Node* node) {
  if (!node || closed_) return false;
  const auto it = std::find_if(tickets_.begin(), tickets_.end(), [node](const Ticket& t) { return t.node == node; });
  if (it == tickets_.end()) return false;
  Operation cancel = std::move(it->cancel);
  tickets_.erase(it);
  // The ticket is erased before cancel runs, so a cancel function that enqueues again is not
  // refused as pending.
  if (cancel) cancel();
  return true;
}

void OperationQueue::finish(const Node* node) {
  if (!closed_ && node && active_ == node) active_ = nullptr;
}

void OperationQueue::abandon(const Node* node) {
  if (!node) return;
  std::erase_if(tickets_, [node](const Ticket& t) { return t.node == node; });
  if (active_ == node) active_ = nullptr;
}

void OperationQueue::close() {
  closed_ = true;
  tickets_.clear();
  active_ = nullptr;
}

}  // namespace kelvo
