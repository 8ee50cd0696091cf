#include "connector/http_client.h"

#include <atomic>
#include <climits>
#include <memory>

#include <curl/curl.h>

#include "base/debug.h"
#include "runtime/blocking.h"

namespace vekagent::connector {

namespace {

// curl's later default; an endless chain of redirects ends there.
constexpr long kMostRedirects = 30;

struct Request {
  std::string url;
  std::string body;
  std::optional<std::string> content_type;  // none: no content type at all
  std::optional<std::pair<std::string, std::string>> basic_auth;
  // The body is for the origin of `url` alone: a redirect to another origin is not followed.
  bool body_stays_with_origin = false;
};

// Scheme, host and port of a URL as curl reads it (the scheme's port when none is written).
std::optional<std::string> origin_of(const char* url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return std::nullopt;
  std::string origin;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    origin += text;
    origin += ' ';
    curl_free(text);
  }
  return origin;
}

ConnectorError client_error(std::string message) { return ConnectorError(ConnectorError::HttpClient{std::move(message)}); }

// One POST: its curl handles, driven by run() on a pool thread; cancel() may come from
// any thread and ends run() at once.
class Transfer {
 public:
  Transfer(TlsConnector tls, Request request)
      : tls_(std::move(tls)), request_(std::move(request)), multi_(curl_multi_init()), easy_(curl_easy_init()) {}

  ~Transfer() {
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void cancel() {
    cancelled_ = true;
    if (multi_) curl_multi_wakeup(multi_);
  }

  Result<std::string, ConnectorError> run() {
    if (!multi_ || !easy_) return unexpected(client_error("cannot create a transfer"));
    if (const CURLcode code = set_options(); code != CURLE_OK) return unexpected(client_error(curl_easy_strerror(code)));
    if (const CURLMcode code = curl_multi_add_handle(multi_, easy_); code != CURLM_OK) {
      return unexpected(client_error(curl_multi_strerror(code)));
    }
    int running = 1;
    while (!cancelled_) {
      if (const CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
        return unexpected(client_error(curl_multi_strerror(code)));
      }
      if (running == 0) break;
      if (const CURLMcode code = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr); code != CURLM_OK) {
        return unexpected(client_error(curl_multi_strerror(code)));
      }
    }
    if (cancelled_) return unexpected(client_error("cancelled"));
    int queued = 0;
    const CURLMsg* message = curl_multi_info_read(multi_, &queued);
    const CURLcode outcome = message != nullptr ? message->data.result : CURLE_OK;
    if (tls_failure_) return unexpected(std::move(*tls_failure_));
    if (left_origin_) return unexpected(client_error("the request is not sent on to another origin"));
    if (outcome != CURLE_OK) {
      return unexpected(client_error(error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(outcome)));
    }
    return utf8_lossy(reply_);
  }

 private:
  CURLcode set_options() {
    // Without a type of its own, a POST would get curl's form type; "Content-Type:" leaves it out.
    const std::string content_type =
        request_.content_type ? "content-type: " + *request_.content_type : std::string("Content-Type:");
    headers_ = curl_slist_append(nullptr, content_type.c_str());
    const bool strict = tls_.strict();
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (code == CURLE_OK) code = curl_easy_setopt(easy_, option, value);
    };
    set(CURLOPT_URL, request_.url.c_str());
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    set(CURLOPT_POSTFIELDS, request_.body.c_str());
    set(CURLOPT_HTTPHEADER, headers_);
    if (request_.basic_auth) {
      set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      set(CURLOPT_USERNAME, request_.basic_auth->first.c_str());
      set(CURLOPT_PASSWORD, request_.basic_auth->second.c_str());
    }
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMostRedirects);
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    if (request_.body_stays_with_origin) {
      set(CURLOPT_PREREQFUNCTION, &Transfer::check_origin);
      set(CURLOPT_PREREQDATA, static_cast<void*>(this));
    }
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);  // credentials stay with the origin they were meant for
    // No time limit: curl's own 300 s limit on connecting is lifted as far as it goes.
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
    set(CURLOPT_NOSIGNAL, 1L);
    // Trust is wholly the connector's: curl loads no roots of its own.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_VERIFYPEER, strict ? 1L : 0L);
    set(CURLOPT_SSL_VERIFYHOST, strict ? 2L : 0L);
    set(CURLOPT_SSL_CTX_FUNCTION, &Transfer::configure_tls);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Transfer::append_reply);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_ERRORBUFFER, error_text_);
    return code;
  }

  static CURLcode configure_tls(CURL*, void* context, void* self_pointer) {
    auto* self = static_cast<Transfer*>(self_pointer);
    auto configured = self->tls_.configure(static_cast<SSL_CTX*>(context));
    if (configured) return CURLE_OK;
    self->tls_failure_ = std::move(configured.error());
    return CURLE_SSL_CERTPROBLEM;
  }

  // Runs before each request goes out, the first one and every redirected one.
  static int check_origin(void* self_pointer, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(self_pointer);
    const char* url = nullptr;
    curl_easy_getinfo(self->easy_, CURLINFO_EFFECTIVE_URL, &url);
    const auto origin = url != nullptr ? origin_of(url) : std::nullopt;
    if (origin && origin == origin_of(self->request_.url.c_str())) return CURL_PREREQFUNC_OK;
    self->left_origin_ = true;
    return CURL_PREREQFUNC_ABORT;
  }

  static size_t append_reply(char* data, size_t size, size_t count, void* self_pointer) {
    static_cast<Transfer*>(self_pointer)->reply_.append(data, size * count);
    return size * count;
  }

  TlsConnector tls_;
  Request request_;
  CURLM* multi_;
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::atomic<bool> cancelled_{false};
  std::optional<ConnectorError> tls_failure_;
  bool left_origin_ = false;
  std::string reply_;
  char error_text_[CURL_ERROR_SIZE] = {};
};

boost::asio::awaitable<Result<std::string, ConnectorError>> post(const TlsConnector& tls,
                                                                 boost::asio::any_io_executor blocking,
                                                                 Request request) {
  auto transfer = std::make_shared<Transfer>(tls, std::move(request));
  auto work = [transfer] { return transfer->run(); };
  auto cancel = [transfer] { transfer->cancel(); };
  co_return co_await runtime::run_blocking(std::move(blocking), std::move(work), std::move(cancel));
}

}  // namespace

Result<HttpClient, ConnectorError> build_http_client(const std::optional<TrustedCertificate>& certificate, bool strict,
                                                     boost::asio::any_io_executor blocking) {
  auto tls = build_tls_connector(certificate, strict);
  if (!tls) return unexpected(std::move(tls.error()));
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) return unexpected(client_error(curl_easy_strerror(initialised)));
  return HttpClient(std::move(*tls), std::move(blocking));
}

boost::asio::awaitable<Result<std::string, ConnectorError>> HttpClient::post_json(std::string url,
                                                                                  std::string json) const {
  Request request{std::move(url), std::move(json), "application/json", std::nullopt, true};
  co_return co_await post(tls_, blocking_, std::move(request));
}

boost::asio::awaitable<Result<std::string, ConnectorError>> HttpClient::post_with_basic_auth(
    std::string url, std::string user, std::string password) const {
  Request request{std::move(url), {}, std::nullopt, std::make_pair(std::move(user), std::move(password))};
  co_return co_await post(tls_, blocking_, std::move(request));
}

}  // namespace vekagent::connector
