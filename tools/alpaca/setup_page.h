// SPDX-License-Identifier: MIT
// The setup page: the adapter, its lines and the LED as last published by
// the mount thread, how the server was configured, and a hand pad. The page
// itself changes nothing: its buttons call the device's Alpaca API with PUT,
// as any client does, and it reads the state from /setup/state, refreshed
// twice a second. The server is configured on its command line.
#ifndef KOVRA_TOOLS_ALPACA_SETUP_PAGE_H
#define KOVRA_TOOLS_ALPACA_SETUP_PAGE_H

#include <string>

#include "alpaca/device_types.h"
#include "alpaca/envelope.h"
#include "alpaca/message.h"
#include "alpaca/server_config.h"

namespace kovra::alpaca {

// Whether the setup page is served at path: /setup, Alpaca's
// /setup/v1/telescope/0/setup, and /.
bool IsSetupPath(const std::string& path);

// Answers a request at a setup path: the page for a GET, a 400 otherwise.
void ServeSetupPage(const CallPtr& call, const DeviceSnapshot& snapshot,
                    const ServerConfig& config);

// /setup/state, read with GET: the state as JSON, with the last pulses
// (asked and measured length, how long ago each started), newest first.
void ServeSetupState(const CallPtr& call, const DeviceSnapshot& snapshot, Clock::time_point now);

// /favicon.ico: the page's icon, made here (a red ring, as a guiding LED's).
HttpAnswer Favicon();

// The page, for snapshot and config.
HttpAnswer SetupPage(const DeviceSnapshot& snapshot, const ServerConfig& config);

}  // namespace kovra::alpaca

#endif
