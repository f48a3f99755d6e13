// PAM through a private configuration folder whose service uses the pam_matrix test module and
// its password file; skips where that module was not found at configure time.
#include "Vantorix_Viewer/linux/PamUserAuthenticator.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "Vantorix_Viewer/core/tests/UnlockFakes.hpp"
#include "runtime/TimerService.hpp"

#ifndef KX_PAM_MATRIX_MODULE
// The fallback has to be a string literal: SetUp pastes it between other literals, and its
// emptiness is what makes the tests skip.
#define KX_PAM_MATRIX_MODULE ""
#endif

namespace kx {
namespace {

// Names the service file in the private folder and is also the last field of the tester's password
// line. options() sets no service, so the authenticator's own default must be this same name.
constexpr const char* service = "vantorix-viewer";

class PamUserAuthenticatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip leaves SetUp before a folder is made, so folder_ stays empty and TearDown
        // removes nothing.
        if (std::string_view(KX_PAM_MATRIX_MODULE).empty())
            GTEST_SKIP() << "pam_matrix.so (libpam-wrapper) was not found at configure time";
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char scratch[] = "/tmp/kx-pam-XXXXXX";
        ASSERT_NE(::mkdtemp(scratch), nullptr);
        folder_ = scratch;
        const auto passdb = folder_ / "passdb";
        // Each line reads user:password:service. The second user's password is right, but for
        // another service, so a refusal there shows that the service counts too.
        std::ofstream(passdb) << "tester:right horse battery:" << service << "\n"
                              << "other:other-secret:another-service\n";
        // The stream is a temporary that closes at the end of the statement, so the whole file is
        // on disk before PAM reads it.
        std::ofstream(folder_ / service)
            << "auth required " KX_PAM_MATRIX_MODULE " passdb=" << passdb.string() << "\n"
            << "account required " KX_PAM_MATRIX_MODULE " passdb=" << passdb.string() << "\n";
    }
    void TearDown() override {
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    PamUserAuthenticator::Options options(std::string user) const {
        PamUserAuthenticator::Options o;
        o.user = std::move(user);
        o.configDirectory = folder_;
        return o;
    }
    // The check as the viewer makes it: on a worker, resumed on the caller's executor.
    LocalUserAuthResult authenticate(std::string user, std::string password) {
        auto authenticator =
            std::make_shared<PamUserAuthenticator>(timers_, options(user), workers_);
        auto result = test::runWithWorkers(
            executor_, workers_,
            authenticator->authenticate(Wiped<std::string>(std::move(password))));
        // A check that never ends fails here and then counts as unavailable, which no row of the
        // table expects, so the comparison fails as well.
        EXPECT_TRUE(result) << "the check did not end";
        return result.value_or(LocalUserAuthResult::unavailable);
    }

    std::filesystem::path folder_;
    ManualExecutor executor_;
    TimerService timers_;
    BlockingWorkers workers_;
};

TEST_F(PamUserAuthenticatorTest, OnlyTheRightPasswordOfAKnownUserPasses) {
    const struct {
        const char* user;
        const char* password;
        LocalUserAuthResult expected;
    } cases[] = {
        {"tester", "right horse battery", LocalUserAuthResult::succeeded},
        {"tester", "wrong horse", LocalUserAuthResult::failed},
        {"tester", "", LocalUserAuthResult::failed},
        {"nobody-here", "right horse battery", LocalUserAuthResult::failed},
        {"other", "other-secret", LocalUserAuthResult::failed},  // not allowed this service
    };
    for (const auto& c : cases)
        EXPECT_EQ(authenticate(c.user, c.password), c.expected) << c.user << " / " << c.password;
}

TEST_F(PamUserAuthenticatorTest, AServiceThatCannotRunChecksNobody) {
    // Replaces the working service from SetUp with one whose module does not exist. The password
    // is right, so the result must be unavailable and not failed: nobody was checked.
    std::ofstream(folder_ / service, std::ios::trunc)
        << "auth required /nonexistent/pam_missing.so\n"
        << "account required /nonexistent/pam_missing.so\n";
    EXPECT_EQ(PamUserAuthenticator::check(options("tester"), "right horse battery"),
              LocalUserAuthResult::unavailable);
    std::filesystem::remove(folder_ / service);  // no service, and no default one either
    EXPECT_EQ(PamUserAuthenticator::check(options("tester"), "right horse battery"),
              LocalUserAuthResult::unavailable);
}

}  // namespace
}  // namespace kx
