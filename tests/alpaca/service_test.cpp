// SPDX-License-Identifier: MIT
// The routes' one promise when something inside them fails: the request is
// still answered once, with a 500, and nothing escapes to end the server.
#include "alpaca/service.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "library.h"
#include "link/null_platform.h"

namespace kovra::alpaca {
namespace {

TEST(AlpacaService, AFaultWhileAnsweringIsAnswered500) {
    NullPlatform platform;
    Library library(platform);
    Telescope telescope(library, std::chrono::milliseconds(60000));
    MountThread mount_thread(telescope);
    AlpacaService service(mount_thread, ServerConfig{});
    // The first answer fails as it is sent, as a fault inside the routes would.
    std::vector<unsigned> sent;
    Answer answer = [&sent](HttpAnswer a) {
        sent.push_back(a.status);
        if (sent.size() == 1) throw std::runtime_error("the answer could not be made");
    };
    const HttpRequest request{"GET", "/api/v1/telescope/0/name", ""};
    EXPECT_NO_THROW(service.Handle(request, answer));
    EXPECT_EQ(sent, (std::vector<unsigned>{200, 500}));
    mount_thread.Stop();
}

}  // namespace
}  // namespace kovra::alpaca
