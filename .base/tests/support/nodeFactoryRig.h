#pragma once
// A node factory with the services its nodes' constructors take: the main and
// background queues, one worker, the GPU service and a catalogue whose HTTP client
// is never asked to connect. For tests that make nodes by their type name.
#include "astrometry/catalog.h"
#include "common/httpClient.h"
#include "common/threadPool.h"
#include "common/threadQueue.h"
#include "gpu/gpuService.h"
#include "gpuTestContext.h"
#include "nodes/nodeFactory.h"

namespace kelvo::test {

struct NodeFactoryRig {
  ThreadQueue mainQueue;
  ThreadQueue backgroundQueue;
  ThreadPool workers{1, "workers"};
  GpuService gpuService{&mainQueue};
  HttpClient http{mainQueue};
  Catalog catalog{http};
  // Processing nodes load their shaders when made: a device is needed.
  NodeFactory factory{gpu(), catalog, mainQueue, backgroundQueue, workers, gpuService};
};

}  // namespace kelvo::test
