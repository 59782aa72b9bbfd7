// The loopback HTTP bridge between the page and the dispatcher, with the page's assets.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/dispatcher.h"
#include "util/embedded.h"
#include "util/events.h"
#include "util/result.h"

namespace quarn::app {

// Fans events out to every page listening on /events.
class BridgeEvents final : public EventSink {
public:
    BridgeEvents();
    ~BridgeEvents() override;
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

    struct Subscribers;
    std::shared_ptr<Subscribers> subscribers() const { return m_subscribers; }

private:
    std::shared_ptr<Subscribers> m_subscribers;
};

class Bridge {
public:
    // Binds 127.0.0.1 on `port` (0: any free port) with a fresh random token.
    static Result<std::unique_ptr<Bridge>> start(Dispatcher& dispatcher, BridgeEvents& events,
                                                 std::span<const EmbeddedFile> assets, std::uint16_t port);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    std::uint16_t port() const;
    // The page's address with the token in the fragment, which never reaches a server log.
    std::string page_url() const;
    void stop();

    struct Impl;

private:
    explicit Bridge(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quarn::app

namespace quarn {
// The page's assets carried in the executable.
std::span<const EmbeddedFile> page_assets();
}  // namespace quarn
