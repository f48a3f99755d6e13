#include "Vantorix_Viewer/linux/PamUserAuthenticator.hpp"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/RunBlocking.hpp"
#include "runtime/WithDeadline.hpp"

namespace kx {
namespace {

// The name of the user running this process; empty when it has none.
std::string currentUserName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

// Answers each hidden prompt with the password; a visible prompt (a name or a code the viewer
// cannot know) fails the conversation. Messages need no answer.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || !messages || !responses) return PAM_CONV_ERR;
    const auto* password = static_cast<const std::string*>(data);
    auto* answers = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                answers[i].resp = ::strdup(password->c_str());
                if (answers[i].resp) break;
                [[fallthrough]];
            case PAM_PROMPT_ECHO_ON:
                for (int k = 0; k < i; ++k) {
                    if (!answers[k].resp) continue;
                    ::explicit_bzero(answers[k].resp, std::strlen(answers[k].resp));
                    std::free(answers[k].resp);
                }
                std::free(answers);
                return PAM_CONV_ERR;
            default:  // PAM_ERROR_MSG, PAM_TEXT_INFO
                break;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

// Whether a PAM status means that no check could be made at all, rather than a refusal.
bool unavailableStatus(int status) {
    switch (status) {
        case PAM_OPEN_ERR:
        case PAM_SYMBOL_ERR:
        case PAM_SERVICE_ERR:
        case PAM_SYSTEM_ERR:
        case PAM_BUF_ERR:
        case PAM_AUTHINFO_UNAVAIL:
        case PAM_ABORT:
        case PAM_MODULE_UNKNOWN:
            return true;
        default:
            return false;
    }
}

LocalUserAuthResult outcome(int status) {
    return unavailableStatus(status) ? LocalUserAuthResult::unavailable
                                     : LocalUserAuthResult::failed;
}

Task<LocalUserAuthResult> checkOnWorker(PamUserAuthenticator::Options options,
                                        std::shared_ptr<Wiped<std::string>> password,
                                        BlockingWorkers* workers) {
    co_return co_await runBlocking(
        [options, password] { return PamUserAuthenticator::check(options, password->value); },
        "pam-check", *workers);
}

}  // namespace

PamUserAuthenticator::PamUserAuthenticator(Timers& timers, Options options,
                                           BlockingWorkers& workers)
    : timers_(timers), options_(std::move(options)), workers_(workers) {}

LocalUserAuthResult PamUserAuthenticator::check(const Options& options,
                                                const std::string& password) {
    if (password.empty()) return LocalUserAuthResult::failed;
    const std::string user = options.user.value_or(currentUserName());
    if (user.empty()) return LocalUserAuthResult::unavailable;
    const pam_conv conversation{&converse, const_cast<std::string*>(&password)};
    pam_handle_t* handle = nullptr;
    int status = options.configDirectory
                     ? ::pam_start_confdir(options.service.c_str(), user.c_str(), &conversation,
                                           options.configDirectory->c_str(), &handle)
                     : ::pam_start(options.service.c_str(), user.c_str(), &conversation, &handle);
    if (status != PAM_SUCCESS || !handle) {
        if (handle) ::pam_end(handle, status);
        return LocalUserAuthResult::unavailable;
    }
    status = ::pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS) status = ::pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    ::pam_end(handle, status);
    return status == PAM_SUCCESS ? LocalUserAuthResult::succeeded : outcome(status);
}

Task<LocalUserAuthResult> PamUserAuthenticator::authenticate(Wiped<std::string> password) {
    auto held = std::make_shared<Wiped<std::string>>(std::move(password));
    LocalUserAuthResult result = LocalUserAuthResult::unavailable;
    try {
        result = co_await withDeadline(checkOnWorker(options_, held, &workers_), timers_,
                                       options_.timeoutMs);
    } catch (const std::exception&) {
        result = LocalUserAuthResult::unavailable;
    }
    co_return result;
}

}  // namespace kx
