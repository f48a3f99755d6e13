/*
 * Runs the shared WebRTCEngineContract tests against FakeWebRTCEngine, driven by
 * FakeEngineHarness.
 */
#include "KXMedia/tests/FakeEngineHarness.hpp"

namespace kx::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, WebRTCEngineContract, ::testing::Types<FakeEngineHarness>);
}
