#pragma once
// OperationQueue: runs the nodes' long operations (stack integration, automatic
// color calibration, star removal, the ML models) one at a time, in request order.
// It only decides when to call a start function; the work itself runs elsewhere and
// its node reports the end with finish(). Owns the waiting tickets.
//
// Invariants: a node has at most one waiting ticket or is the active node, never both;
// a closed queue stays closed, holds no ticket and no active node.
// UI thread only, no locks; `starting` guards against re-entry from a start function
// (an enqueue made inside one only appends its ticket).
#include <deque>
#include <functional>

namespace kelvo {

class Node;

class OperationQueue {
public:
  using Operation = std::function<void()>;

  struct Ticket {
    Node* node = nullptr;
    Operation start;   // may be empty
    Operation cancel;  // may be empty; runs only when cancelQueued withdraws the ticket
  };

  OperationQueue() = default;
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // False for a null node, a closed queue or a node already pending; otherwise appends
  // the ticket and pumps (a start function's failure propagates from here).
  bool enqueue(Node* node, Operation start, Operation cancel);
  bool pending(const Node* node) const;
  // Starts waiting tickets while no operation is active. A start function that calls
  // finish for its own node lets the next ticket start in the same pump. When a start
  // function throws, the ticket is gone, its node is no longer active and the failure
  // propagates.
  void pump();
  // The application's once-per-frame pump: as pump, but a start function's failure is
  // logged ("[graph] operation start failed: %s") instead of ending the frame; the next
  // ticket waits for the next pump. False when a start function failed.
  bool pumpFrame();
  // Withdraws the node's waiting ticket and runs its cancel function; false for a null
  // node, a closed queue or a node with no waiting ticket (a running one is untouched).
  bool cancelQueued(Node* node);
  // The active node's operation has ended; the next ticket starts at the next pump.
  void finish(const Node* node);
  // Drops the node's tickets without their cancel functions and forgets it as the
  // active node; also on a closed queue. For a node being destroyed.
  void abandon(const Node* node);
  // Refuses everything from now on; drops the waiting tickets without their cancel
  // functions and forgets the active node.
  void close();

  const Node* active() const { return active_; }
  bool closed() const { return closed_; }

private:
  std::deque<Ticket> tickets_;
  const Node* active_ = nullptr;
  bool starting_ = false;
  bool closed_ = false;
};

}  // namespace kelvo
