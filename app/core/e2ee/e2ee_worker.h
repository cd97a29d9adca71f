#pragma once

#include "core/base/worker.h"

namespace corvena::e2ee {

using corvena::onWorker;

}  // namespace corvena::e2ee
