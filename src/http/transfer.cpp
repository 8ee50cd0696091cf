/*
 * Runs one HTTP request through a curl multi handle on a blocking-pool thread, so that a cancel
 * from another thread can wake the wait and end it. perform() initialises curl, then shares one
 * Transfer between the work run on the pool and the cancel callback. run() sets the easy handle's
 * options from the Request and TransferRules, drives the multi loop, and turns curl's result and
 * the flags its callbacks set into a Reply or an HttpError. The callbacks reach the Transfer
 * through the `this` pointer given as their data.
 */
#include "http/transfer.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <memory>

#include <curl/curl.h>

#include "http/proxy_choice.h"
#include "runtime/blocking.h"

namespace vekagent::http {
namespace {

// curl's later default; an endless chain of redirects ends there.
constexpr long kMostRedirects = 30;

// Compared whole to decide whether a redirect stays on the request's origin: scheme, host and port
// must all match.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // the scheme's port when none is written
  friend bool operator==(const UrlParts&, const UrlParts&) = default;
};

// A URL as curl reads it; none when curl refuses it.
std::optional<UrlParts> parts_of(const char* url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  for (const auto& [part, text] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host},
                                   std::pair{CURLUPART_PORT, &parts.port}}) {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    *text = value;
    // curl allocates each part; it is copied into the string before it is freed.
    curl_free(value);
  }
  // Lower-cased because proxy_for expects a lower-case scheme and the origin test compares the
  // text exactly.
  for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return parts;
}

// The environment as curl reads it (on Windows the process's own, where an empty variable is
// not set).
std::optional<std::string> curl_environment(const char* name) {
  char* value = curl_getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

Result<void, HttpError> initialise_curl() {
  // A function-local static, so curl_global_init runs once even with concurrent first calls. Its
  // result is kept, so a failure is reported on every later call and never retried.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) return unexpected(HttpError(curl_easy_strerror(initialised)));
  return {};
}

// One request: its curl handles, driven by run() on a pool thread; cancel() may come from
// any thread and ends run() at once.
class Transfer {
 public:
  // Either handle may be null; run() reports that before using them, and the destructor skips a
  // null one.
  Transfer(Request request, TransferRules rules)
      : request_(std::move(request)), rules_(std::move(rules)), multi_(curl_multi_init()), easy_(curl_easy_init()) {}

  ~Transfer() {
    // The easy handle leaves the multi handle before either is cleaned up.
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // curl_multi_wakeup breaks curl_multi_poll's wait, so run() sees the flag at once rather than
  // after its 1000 ms timeout.
  void cancel() {
    cancelled_ = true;
    if (multi_) curl_multi_wakeup(multi_);
  }

  Result<Reply, HttpError> run() {
    if (!multi_ || !easy_) return unexpected(HttpError("cannot create a transfer"));
    if (const CURLcode code = set_options(); code != CURLE_OK) return unexpected(HttpError(curl_easy_strerror(code)));
    if (const CURLMcode code = curl_multi_add_handle(multi_, easy_); code != CURLM_OK) {
      return unexpected(HttpError(curl_multi_strerror(code)));
    }
    int running = 1;
    // perform advances the transfer until running drops to 0. poll then waits up to one second for
    // socket activity or a wakeup from cancel().
    while (!cancelled_) {
      if (const CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
        return unexpected(HttpError(curl_multi_strerror(code)));
      }
      if (running == 0) break;
      if (const CURLMcode code = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr); code != CURLM_OK) {
        return unexpected(HttpError(curl_multi_strerror(code)));
      }
    }
    if (cancelled_) return unexpected(HttpError("cancelled"));
    int queued = 0;
    // There is only one easy handle, so the first message is its completion. Where there is none,
    // the outcome counts as success.
    const CURLMsg* message = curl_multi_info_read(multi_, &queued);
    const CURLcode outcome = message != nullptr ? message->data.result : CURLE_OK;
    // Checked before curl's outcome: these callbacks make curl fail with a generic code, which
    // would hide the reason.
    if (tls_refused_) return unexpected(HttpError("the TLS settings were refused"));
    if (left_origin_) return unexpected(HttpError("the request is not sent on to another origin"));
    if (outcome != CURLE_OK) {
      // error_text_ starts zeroed, so a non-empty buffer is curl's detailed message for this
      // failure.
      return unexpected(HttpError(error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(outcome)));
    }
    Reply reply;
    // Any status is returned, 404 or 500 included, since curl is not told to fail on them.
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(body_);
    return reply;
  }

 private:
  // `set` skips every option after the first failure, and that failure's code is returned.
  CURLcode set_options() {
    bool typed = false;
    for (const auto& [name, value] : request_.headers) {
      headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
      // curl_strequal ignores case, so "Content-Type" also counts as a type given.
      typed = typed || curl_strequal(name.c_str(), "content-type") != 0;
    }
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(easy_, option, value);
    };
    set(CURLOPT_URL, request_.url.c_str());
    // The size is set before the data, so curl sends exactly body.size() bytes and does not stop
    // at a NUL. For example, "a\0b" sends 3 bytes.
    if (request_.method != "GET") {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      set(CURLOPT_POSTFIELDS, request_.body.c_str());
      // The method word is replaced, for example with PUT, while curl still sends the body as it
      // would for POST.
      if (request_.method != "POST") set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());
      // Without a type of its own, a body would get curl's form type; "Content-Type:" leaves it out.
      if (!typed) headers_ = curl_slist_append(headers_, "Content-Type:");
    }
    set(CURLOPT_HTTPHEADER, headers_);
    if (request_.basic_auth) {
      set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      set(CURLOPT_USERNAME, request_.basic_auth->first.c_str());
      set(CURLOPT_PASSWORD, request_.basic_auth->second.c_str());
    }
    if (rules_.follow_redirects) {
      set(CURLOPT_FOLLOWLOCATION, 1L);
      set(CURLOPT_MAXREDIRS, kMostRedirects);
      set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
      set(CURLOPT_UNRESTRICTED_AUTH, 0L);  // credentials stay with the origin they were meant for
    }
    // The prerequest callback runs after each connection is made and before the request is sent on
    // it.
    if (rules_.body_stays_with_origin) {
      set(CURLOPT_PREREQFUNCTION, &Transfer::check_origin);
      set(CURLOPT_PREREQDATA, static_cast<void*>(this));
    }
    // When the URL cannot be parsed, no proxy option is set and curl's own reading of the
    // environment decides.
    if (!rules_.proxies) {
      set(CURLOPT_PROXY, "");  // "" turns every proxy off
    } else if (const auto url = parts_of(request_.url.c_str())) {
      const auto settings = platform::read_proxy_settings(rules_.proxies->settings_key);
      if (const auto proxy = proxy_for(settings, url->scheme, url->host, curl_environment)) {
        set(CURLOPT_PROXY, proxy->c_str());
      }
    }
    // INT_MAX milliseconds is about 24.8 days.
    if (rules_.time_limit) {
      set(CURLOPT_TIMEOUT_MS, static_cast<long>(rules_.time_limit->count()));
    } else {
      // curl's own 300 s limit on connecting is lifted as far as it goes.
      set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
    }
    set(CURLOPT_NOSIGNAL, 1L);
    // Without TLS rules, only the http protocol is allowed, so an https URL fails.
    if (rules_.tls) {
      // Trust is wholly the caller's: curl loads no roots of its own.
      set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
      set(CURLOPT_SSL_VERIFYPEER, rules_.tls->verify_peer ? 1L : 0L);
      set(CURLOPT_SSL_VERIFYHOST, rules_.tls->verify_peer ? 2L : 0L);
      set(CURLOPT_SSL_CTX_FUNCTION, &Transfer::configure_tls);
      set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
    } else {
      set(CURLOPT_PROTOCOLS_STR, "http");
    }
    set(CURLOPT_WRITEFUNCTION, &Transfer::append_reply);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_ERRORBUFFER, error_text_);
    return code;
  }

  static CURLcode configure_tls(CURL*, void* context, void* self_pointer) {
    auto* self = static_cast<Transfer*>(self_pointer);
    // rules_.tls is always set when this callback is installed.
    if (self->rules_.tls->configure(static_cast<SSL_CTX*>(context))) return CURLE_OK;
    self->tls_refused_ = true;
    return CURLE_SSL_CERTPROBLEM;
  }

  // Runs before each request goes out, the first one and every redirected one.
  static int check_origin(void* self_pointer, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(self_pointer);
    const char* url = nullptr;
    // At this point the effective URL is the one about to be requested, a redirect's target
    // included.
    curl_easy_getinfo(self->easy_, CURLINFO_EFFECTIVE_URL, &url);
    const auto origin = url != nullptr ? parts_of(url) : std::nullopt;
    if (origin && origin == parts_of(self->request_.url.c_str())) return CURL_PREREQFUNC_OK;
    self->left_origin_ = true;
    return CURL_PREREQFUNC_ABORT;
  }

  static size_t append_reply(char* data, size_t size, size_t count, void* self_pointer) {
    // Returning size * count tells curl every byte was taken; any other count would make curl
    // abort the transfer.
    static_cast<Transfer*>(self_pointer)->body_.append(data, size * count);
    return size * count;
  }

  Request request_;
  TransferRules rules_;
  CURLM* multi_;
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  // Atomic because cancel() writes it from another thread while run() reads it.
  std::atomic<bool> cancelled_{false};
  // Written by callbacks on run()'s thread and read after the loop ends.
  bool tls_refused_ = false;
  bool left_origin_ = false;
  std::string body_;
  char error_text_[CURL_ERROR_SIZE] = {};
};

}  // namespace

boost::asio::awaitable<Result<Reply, HttpError>> perform(Request request, TransferRules rules,
                                                         boost::asio::any_io_executor blocking) {
  if (auto initialised = initialise_curl(); !initialised) co_return unexpected(std::move(initialised.error()));
  // The work and the cancel function each hold the Transfer, so it lives until the last of them is
  // released.
  auto transfer = std::make_shared<Transfer>(std::move(request), std::move(rules));
  auto work = [transfer] { return transfer->run(); };
  auto cancel = [transfer] { transfer->cancel(); };
  co_return co_await runtime::run_blocking(std::move(blocking), std::move(work), std::move(cancel));
}

}  // namespace vekagent::http
