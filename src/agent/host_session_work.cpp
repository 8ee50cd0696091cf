#include "agent/host_session_work.h"

#include <utility>

#include "agent/broker_requests.h"
#include "agent/server_info.h"
#include "runtime/blocking.h"
#include "tags/tags.h"

namespace vekagent::agent {

namespace asio = boost::asio;

namespace {

class HostSessionWork final : public SessionWork {
 public:
  HostSessionWork(SessionInputs inputs, asio::any_io_executor blocking, host::HostSources sources)
      : inputs_(std::move(inputs)), blocking_(std::move(blocking)), host_(std::move(sources)) {}

  asio::awaitable<void> collect_host_facts() override {
    co_await host_.update_kiv_info(blocking_);
    co_await host_.update_dns_name(blocking_);
  }

  // The task gets copies of all it uses, so it does not depend on this object.
  asio::awaitable<RequestOutcome> process_request(std::string text) override {
    RequestContext context{.tool = inputs_.tool_path,
                           .tool_version = inputs_.tool_version,
                           .server_id = inputs_.server_id,
                           .config = inputs_.config,
                           .cache_folder = inputs_.config->agent.folders().cache,
                           .blocking = blocking_};
    return process_broker_request(std::move(text), std::move(context));
  }

  asio::awaitable<Result<std::string, AgentError>> server_info(std::vector<broker::Tag> tags) override {
    return send_server_info(
        ServerInfoInputs{inputs_.tool_path, inputs_.tool_version, inputs_.server_id, std::move(tags), host_});
  }

  asio::awaitable<std::vector<broker::Tag>> refresh_tags() override {
    const auto& settings = inputs_.config->agent;
    tags::TagSet read = co_await read_tag_files(settings.tags_folder(), settings.max_virtual_sessions(),
                                                settings.max_concurrent_sessions_per_user(), blocking_);
    std::vector<broker::Tag> tags;
    tags.reserve(read.tags.size());
    for (auto& [name, value] : read.tags) tags.push_back(broker::Tag{name, std::move(value)});
    co_return tags;
  }

 private:
  // The tag files are read on the pool. Should that work itself fail, the session gets the
  // built-in tags alone, as from a folder that cannot be read.
  static asio::awaitable<tags::TagSet> read_tag_files(std::filesystem::path folder, int32_t max_virtual_sessions,
                                                      int32_t max_concurrent_sessions_per_user,
                                                      asio::any_io_executor blocking) {
    auto reading = [=]() -> Result<tags::TagSet, OsError> {
      return tags::read_tags(folder, max_virtual_sessions, max_concurrent_sessions_per_user);
    };
    auto read = co_await runtime::run_blocking(std::move(blocking), std::move(reading));
    if (read) co_return std::move(*read);
    tags::TagSet builtin{.tags = {},
                         .max_virtual_sessions = max_virtual_sessions,
                         .max_concurrent_sessions_per_user = max_concurrent_sessions_per_user};
    builtin.add_builtin_tags();
    co_return builtin;
  }

  SessionInputs inputs_;
  asio::any_io_executor blocking_;
  host::Host host_;
};

}  // namespace

std::shared_ptr<SessionWork> make_host_session_work(const SessionInputs& inputs, asio::any_io_executor blocking,
                                                    host::HostSources sources) {
  return std::make_shared<HostSessionWork>(inputs, std::move(blocking), std::move(sources));
}

}  // namespace vekagent::agent
