/*
 * Binds the agent's session interface to the real host. Each override hands its work to a free
 * function or to the session's Host, passing the context's blocking executor so file and tool work
 * runs off the session's loop. Every instance owns its context and a Host built from the given
 * sources. make_host_session_work is the only way out of this file to create one, returned behind
 * a shared pointer to SessionWork.
 */
#include "agent/host_session_work.h"

#include <utility>

#include "agent/cleanup.h"
#include "agent/server_report.h"
#include "requests/requests.h"
#include "runtime/blocking.h"
#include "tags/tags.h"

namespace vekagent::agent {

namespace asio = boost::asio;

namespace {

class HostSessionWork final : public SessionWork {
 public:
  HostSessionWork(requests::AgentContext context, host::HostSources sources)
      : context_(std::move(context)), host_(std::move(sources)) {}

  asio::awaitable<void> collect_host_facts() override { return host_.collect_session_facts(context_.blocking); }

  asio::awaitable<RequestOutcome> process_request(std::string text) override {
    return requests::process_broker_request(std::move(text), context_);
  }

  asio::awaitable<Result<std::string, agent_error::AgentError>> build_report(std::vector<broker::Tag> tags) override {
    return build_server_report(context_, std::move(tags), host_);
  }

  asio::awaitable<std::vector<broker::Tag>> refresh_tags() override {
    const auto& settings = context_.config->agent;
    return read_tags(settings.tags_folder(), settings.max_virtual_sessions(),
                     settings.max_concurrent_sessions_per_user(), context_.blocking);
  }

  asio::awaitable<void> clean_up() override {
    return cleanup_resources(context_.config->agent.folders().autorun_mapping, context_.blocking);
  }

 private:
  // The tag files are read on the pool. Should that work itself fail, the session gets the
  // built-in tags alone, as from a folder that cannot be read.
  static asio::awaitable<std::vector<broker::Tag>> read_tags(std::filesystem::path folder,
                                                             int32_t max_virtual_sessions,
                                                             int32_t max_concurrent_sessions_per_user,
                                                             asio::any_io_executor blocking) {
    // Captures by copy, so the job handed to the pool owns its own path and limits.
    auto reading = [=]() -> Result<tags::TagSet, OsError> {
      return tags::read_tags(folder, max_virtual_sessions, max_concurrent_sessions_per_user);
    };
    // Only success or failure of the read is looked at below; the error itself is not kept.
    auto read = co_await runtime::run_blocking(std::move(blocking), std::move(reading));
    tags::TagSet tag_set;
    if (read) {
      tag_set = std::move(*read);
    } else {
      // The fallback carries the same two limits the read was given before the built-in tags are
      // added.
      tag_set = tags::TagSet{.tags = {},
                             .max_virtual_sessions = max_virtual_sessions,
                             .max_concurrent_sessions_per_user = max_concurrent_sessions_per_user};
      tag_set.add_builtin_tags();
    }
    std::vector<broker::Tag> tags;
    tags.reserve(tag_set.tags.size());
    // Names are copied and values moved out of the set, in the set's own iteration order; the set
    // is discarded afterwards.
    for (auto& [name, value] : tag_set.tags) tags.push_back(broker::Tag{name, std::move(value)});
    co_return tags;
  }

  requests::AgentContext context_;
  // Built from the sources passed to the constructor; build_report lends it by reference and
  // collect_host_facts acts on it.
  host::Host host_;
};

}  // namespace

std::shared_ptr<SessionWork> make_host_session_work(const requests::AgentContext& context,
                                                    const host::HostSources& sources) {
  return std::make_shared<HostSessionWork>(context, sources);
}

}  // namespace vekagent::agent
