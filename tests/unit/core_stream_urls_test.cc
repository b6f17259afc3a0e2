#include "core/stream_urls.h"

#include <string>
#include <vector>

#include "core/text.h"
#include "support/agent_test.h"
#include "support/fault.h"

using StreamUrls = AgentTest;

static constexpr char PORT_LINE[] =
    "[INFO ] No port specified in stream address, assuming default 554\n";

TEST_F(StreamUrls, DefaultPortGoesBehindTheAuthority) {
  struct Case {
    const char *url;
    const char *expected;  // equal to the URL when it names a port
  };
  for (const Case &c : {
           Case{"rtsp://10.0.0.1", "rtsp://10.0.0.1:554"},
           {"rtsp://10.0.0.1/a", "rtsp://10.0.0.1:554/a"},
           {"rtsp://10.0.0.1?a", "rtsp://10.0.0.1:554?a"},
           {"rtsp://10.0.0.1?a/b", "rtsp://10.0.0.1?a:554/b"},
           {"rtsp://10.0.0.1:8554", "rtsp://10.0.0.1:8554"},
           {"rtsp://10.0.0.1:8554?a", "rtsp://10.0.0.1:8554?a"},
           {"rtsp://u:1@10.0.0.1:80/a", "rtsp://u:1@10.0.0.1:80/a"},
           {"rtsp://u:1234@10.0.0.1/a", "rtsp://u:1234@10.0.0.1:554/a"},
           {"rtsp://u:12/3@10.0.0.1", "rtsp://u:12/3@10.0.0.1"},
           {"rtsp://10.0.0.1:/a:80/", "rtsp://10.0.0.1::554/a:80/"},
           {"rtsp://10.0.0.1:80a/", "rtsp://10.0.0.1:80a:554/"},
           {"rtsp://a::80/", "rtsp://a::80/"},
           {"10.0.0.1/a", "10.0.0.1:554/a"},
           {"10.0.0.1:80", "10.0.0.1:80"},
           {"rtsp:/10.0.0.1", "rtsp::554/10.0.0.1"},
           {"a?b://c", "a?b://c:554"},
           {"", ":554"},
       }) {
    const Text url = add_default_port(c.url);
    EXPECT_STREQ(url.get(), c.expected);
    EXPECT_EQ(log.take(), strcmp(c.url, c.expected) == 0 ? "" : PORT_LINE) << c.url;
  }
}

// The final list of the options, joined with blanks; "refused" when processing fails.
static std::string processed(const std::vector<std::string> &urls, bool group) {
  AgentConfig config = {};
  config.group_streams = group;
  TextList options;
  EXPECT_TRUE(options.reserve(MAX_STREAMS));
  for (const std::string &url : urls)
    EXPECT_TRUE(options.append(text_copy(url)));
  std::string list = "refused";
  if (process_stream_urls(&config, &options)) {
    list.clear();
    for (size_t i = 0; i < config.stream_count; i++)
      list += (i == 0 ? "" : " ") + std::string(config.stream_urls[i]);
  } else {
    EXPECT_EQ(config.stream_urls, nullptr);
    EXPECT_EQ(config.stream_count, 0U);
  }
  log_enabled = false;
  config_free(&config);
  log_enabled = true;
  return list;
}

static std::string channels(const std::string &head, int first, int last) {
  std::string list;
  for (int channel = first; channel <= last; channel++)
    list += (channel == first ? "" : " ") + head + std::to_string(channel);
  return list;
}

TEST_F(StreamUrls, OptionsBecomeTheStreamListOrAreRefused) {
  struct Case {
    bool group;
    std::vector<std::string> options;
    std::string expected;
    std::string log;
  };
  const std::string too_many = "[ERROR] Total stream count would exceed maximum 64\n";
  const std::vector<Case> cases = {
      {false, {}, "", ""},
      {true, {}, "", ""},
      {false, {"h/{1-4}"}, "h:554/1 h:554/2 h:554/3 h:554/4", PORT_LINE},
      {false, {"h:1/a{8-10}b{1-2}c"}, "h:1/a8b{1-2}c h:1/a9b{1-2}c h:1/a10b{1-2}c", ""},
      {false, {"h:1/{1-64}"}, channels("h:1/", 1, 64), ""},
      {false, {"h:1/{0-63}"}, channels("h:1/", 0, 63), ""},
      {false, {"h:1/{007-8}"}, "h:1/7 h:1/8", ""},
      {false, {"h:1/{-2}"}, "h:1/0 h:1/1 h:1/2", ""},
      {false, {"h:1/{-1-4}"}, "h:1/0 h:1/1", ""},
      {false, {"h:1/{ 1x-+2y}"}, "h:1/1 h:1/2", ""},
      {false, {"h:1/{000000000000001-2}"}, "h:1/1 h:1/2", ""},
      // Not placeholders.
      {false, {"h:1/{4-1}"}, "h:1/{4-1}", ""},
      {false, {"h:1/{2-2}"}, "h:1/{2-2}", ""},
      {false, {"h:1/{a-b}"}, "h:1/{a-b}", ""},
      {false, {"h:1/{12}-3"}, "h:1/{12}-3", ""},
      {false, {"h:1/{1-3"}, "h:1/{1-3", ""},
      {false, {"h:1/}{2-0}{1-3}"}, "h:1/}{2-0}{1-3}", ""},
      {false, {"h:1/{0000000000000001-2}"}, "h:1/{0000000000000001-2}", ""},
      // The port colon of an expanded authority stands before the placeholder's channels.
      {false, {"h{1-2}"}, "h1:554 h2:554", PORT_LINE},
      {false, {"h/{1-65}"}, "refused", "[ERROR] Invalid expansion range 1-65 in URL: h/{1-65}\n"},
      {false,
       {"h:1/%d{0-64}"},
       "refused",
       "[ERROR] Invalid expansion range 0-64 in URL: h:1/%d{0-64}\n"},
      {false, {"h:1/{1-40}", "h:1/{1-40}", "h:1/{1-99}"}, "refused", too_many},
      {false, {"h:1/{1-64}", "h:1"}, "refused", too_many},
      {true, {"h:1/{1-40}", "h:1/{1-40}"}, "refused", too_many},
      {true, {"h:1/{1-32}", "h:1/{1-32}", "h:1"}, "refused", too_many},
      {true,
       {"h/{1-2}", "h/{1-2}v"},
       "h:554/1 h:554/1v h:554/2 h:554/2v",
       std::string(PORT_LINE) + PORT_LINE},
      {true, {"h:1/{1-2}", "h:2/{5-6}", "h:3/{1-2}"}, "h:1/1 h:2/5 h:1/2 h:2/6 h:3/1 h:3/2", ""},
      {true, {"h:1", "h:2", "h:3"}, "h:1 h:2 h:3", ""},
      {true,
       {"h:1/{1-4}", "h:1/{1-2}"},
       "refused",
       "[ERROR] Mismatched expansions in stream pair: 4 != 2\n"},
      {true,
       {"h:1/{1-4}", "h:1"},
       "refused",
       "[ERROR] Mismatched expansions in stream pair: 4 != 1\n"},
      {true,
       {"h:1", "h:1/{1-70}"},
       "refused",
       "[ERROR] Invalid expansion range 1-70 in URL: h:1/{1-70}\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(processed(c.options, c.group), c.expected);
    EXPECT_EQ(log.take(), c.log) << c.expected;
  }
}
