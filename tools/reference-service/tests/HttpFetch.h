/*
 * Performs one HTTP request per call with a new libcurl handle and returns the transfer result,
 * status and body together.
 */
#pragma once
// A blocking HTTP client for the service's own tests, with a bounded wait and independent of the
// SDK's URL session.
#include <curl/curl.h>

#include <string>
#include <vector>

namespace refservice::testclient {

struct Reply {
    CURLcode code = CURLE_OK;
    // Stays 0 when no response arrived, for example on a dropped connection; code then tells why.
    long status = 0;
    std::string body;
};

inline Reply fetch(const std::string& url, const std::string& method = "GET", const std::string& body = {},
                   const std::vector<std::string>& headers = {}, long timeoutMs = 5000) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A POST without a body still sets an empty one of size 0. libcurl does not copy the data, so
    // body must live until the transfer ends.
    if (!body.empty() || method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Keeps libcurl from using signals for timeouts, which suits a process with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
            static_cast<std::string*>(out)->append(p, s * n);
            return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

}  // namespace refservice::testclient
