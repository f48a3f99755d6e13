#pragma once
// The viewer controller's events live with the host's in one header.

#include "KXSession/SessionControllers/SessionEvent.hpp"
