// SPDX-License-Identifier: GPL-3.0-or-later
// Instagram reels through the Graph API's resumable flow: create a reel
// container, send the file to it, wait until it is finished (asking about
// once a minute, for up to ten minutes, as slow reels need), publish it.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/json.h"
#include "publish/publish.h"

namespace {

// True only for a non-empty string made wholly of ASCII digits: "1784" passes, while "" and "12a"
// fail. The account id and the container id must pass before they are spliced into URLs.
bool all_digits(const char* text) { return text[0] != '\0' && std::strspn(text, "0123456789") == std::strlen(text); }

// kPollSeconds and kPollLimit go to publish_wait_ready, which adds 60 after each unfinished answer
// and gives up once the total passes 600. Requests are made at 0, 60, …, 600, so there are at most
// eleven status requests.
constexpr uint32_t kPollSeconds = 60;
constexpr uint32_t kPollLimit = 600;

// Accepts "v" followed by at least one character, all digits or dots, such as "v27.0". Both "27.0"
// and a bare "v" fail, so only digits and dots reach the URL path.
bool version_ok(const char* version) {
  return version[0] == 'v' && version[1] != '\0' && std::strspn(version + 1, "0123456789.") == std::strlen(version + 1);
}

}  // namespace

bool publish_instagram(PublishTask* task, int file, uint64_t size) {
  // The default applies only when the variable is unset. If it is set but publish_env cannot read
  // it, the publish stops rather than falling back.
  char version[20] = "v27.0";
  if (std::getenv("ZARNELK_INSTAGRAM_API_VERSION") != nullptr &&
      !publish_env("ZARNELK_INSTAGRAM_API_VERSION", version, sizeof version))
    return false;
  // The title is quoted as a JSON string, quotes included, so it can go into the body unchanged.
  // It is freed on both paths below.
  char* caption = data_json_quote(task->title);
  if (!all_digits(task->account_id) || !version_ok(version) || caption == nullptr) {
    std::free(caption);
    return false;
  }
  const std::string base = std::string(publish_hosts::kGraph) + version + "/";
  const char* suffix = publish_hosts::kFacebookSuffix;
  // A failed calloc is not checked here: it makes `ok` false below, and the failure text then
  // reports HTTP 0.
  HttpResponse* reply = static_cast<HttpResponse*>(std::calloc(1, sizeof(HttpResponse)));
  char bearer[3100];
  std::snprintf(bearer, sizeof bearer, "Bearer %s", task->token);
  char body[1200];
  // A caption that would not fit makes body_length reach sizeof body. The check below then stops
  // the request instead of sending truncated JSON.
  const int body_length = std::snprintf(
      body, sizeof body, "{\"media_type\":\"REELS\",\"upload_type\":\"resumable\",\"caption\":%s}", caption);
  std::free(caption);
  char container[100] = "";
  bool ok = reply != nullptr && body_length > 0 && body_length < static_cast<int>(sizeof body) &&
            publish_json("POST", (base + task->account_id + "/media").c_str(), suffix, bearer, nullptr, body, reply,
                         &task->cancel) &&
            publish_field(reply->body, "id", container, sizeof container) && all_digits(container);
  if (ok) {
    // The upload host takes the token as an OAuth header, together with offset and file_size.
    // Offset 0 with the whole size sends the entire file in one request.
    char headers[3300];
    std::snprintf(headers, sizeof headers,
                  "Authorization: OAuth %s\r\noffset: 0\r\nfile_size: %" PRIu64
                  "\r\nContent-Type: application/octet-stream\r\n",
                  task->token, size);
    const std::string upload = std::string(publish_hosts::kGraphUpload) + version + "/" + container;
    HttpRequest request{};
    request.method = "POST";
    request.url = upload.c_str();
    request.host_suffix = suffix;
    request.headers = headers;
    request.file = file;
    request.file_length = size;
    request.progress = &task->sent;
    ok = http_request(&request, reply, &task->cancel) && reply->status >= 200 && reply->status < 300;
    // These headers hold the token, so they are wiped as soon as the upload returns.
    publish_wipe(headers, sizeof headers);
  }
  // This runs only after the container was created and the file accepted. The single reply buffer
  // is reused for every call.
  ok = ok && publish_wait_ready((base + container + "?fields=status_code").c_str(), suffix, bearer, nullptr,
                                "status_code", "FINISHED", kPollSeconds, kPollLimit, task, reply);
  char media[100] = "";
  if (ok) {
    // The container goes in the creation_id query parameter.
    const std::string publish = base + task->account_id + "/media_publish?creation_id=" + container;
    ok = publish_json("POST", publish.c_str(), suffix, bearer, nullptr, nullptr, reply, &task->cancel) &&
         publish_field(reply->body, "id", media, sizeof media);
  }
  if (ok)
    std::snprintf(task->status_text, sizeof task->status_text, "Reel published · %.80s", media);
  else
    std::snprintf(task->status_text, sizeof task->status_text, "Instagram publishing failed (HTTP %u).",
                  reply != nullptr ? reply->status : 0);
  publish_wipe(bearer, sizeof bearer);
  std::free(reply);
  return ok;
}
