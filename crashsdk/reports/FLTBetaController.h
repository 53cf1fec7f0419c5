#pragma once
// The beta update check: in a build signed for test distribution that holds a beta token,
// asks the service after each settings download whether a newer test build exists, keeps
// the answer, and suspends further checks for the settings' duration after an answer.
// This system's token source yields none, so start() answers false and nothing is sent;
// tests hand a token in.
//
// Thread rules: requests and their answers are handled on the serial queue
// "com.faultline.mac.beta"; the suspension timer and activeUpdate belong to the main
// queue. Public members are thread-safe.

#include "crashsdk/network/KELNetworkClient.h"
#include "crashsdk/network/KELURLRequest.h"
#include "crashsdk/reports/FLTBetaUpdate.h"
#include "crashsdk/reports/FLTSettings.h"

#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class FLTBetaController;

class FLTBetaControllerDelegate {
public:
    virtual ~FLTBetaControllerDelegate() = default;
    virtual QString APIKeyForBetaController(FLTBetaController& controller) = 0;
    virtual FLTSettings settingsForBetaController(FLTBetaController& controller) = 0;
};

class FLTBetaController : public std::enable_shared_from_this<FLTBetaController> {
public:
    using TokenSource = std::function<std::optional<QString>()>;
    using UpdateCompletion = std::function<void(const std::optional<FLTBetaUpdate>&, const KELOptionalError&)>;

    // The token source of this system: none.
    static std::optional<QString> noBetaToken() { return std::nullopt; }
    static bool isBetaSupported();

    static std::shared_ptr<FLTBetaController> create(std::weak_ptr<FLTBetaControllerDelegate> delegate,
                                                     TokenSource tokenSource = noBetaToken);
    ~FLTBetaController();

    [[nodiscard]] std::optional<QString> betaToken();
    // False without a token; otherwise checks after each settings download.
    bool start();
    void checkForUpdate();
    void applicationWillEnterForeground() { checkForUpdate(); }

    [[nodiscard]] std::optional<FLTBetaUpdate> activeUpdate() const;
    [[nodiscard]] bool checksSuspended() const { return checksSuspended_.load(); }
    [[nodiscard]] bool retrying() const { return retrying_.load(); }
    [[nodiscard]] QUrl betaUpdateURL();
    [[nodiscard]] KELURLRequest updateRequest();
    [[nodiscard]] const std::shared_ptr<KELNetworkClient>& networkClient() const { return networkClient_; }

private:
    explicit FLTBetaController(std::weak_ptr<FLTBetaControllerDelegate> delegate, TokenSource tokenSource);
    [[nodiscard]] FLTSettings settings();
    [[nodiscard]] QString APIKey();
    [[nodiscard]] bool shouldGetUpdates() const;
    void maybeGetUpdate(UpdateCompletion completion);
    void loadUpdateWithCompletionBlock(UpdateCompletion completion);
    void didGetUpdate(const std::optional<FLTBetaUpdate>& update);
    void temporarilySuspendChecks();
    void allowChecks();

    const std::weak_ptr<FLTBetaControllerDelegate> delegate_;
    const std::shared_ptr<kel::DispatchQueue> queue_;
    std::shared_ptr<KELNetworkClient> networkClient_;
    TokenSource tokenSource_;
    std::once_flag tokenOnce_;
    std::optional<QString> betaToken_;
    std::atomic<bool> checksSuspended_{false};
    std::atomic<bool> retrying_{false};
    quint64 observer_ = 0;
    mutable std::mutex mutex_;
    std::optional<FLTBetaUpdate> activeUpdate_; // written on the main queue
    quint64 suspensionTimer_ = 0;               // on the main queue
};
