// The test tunnel server (tests/peers/tunnel_server.py) in a child process on loopback: commands
// go to it as JSON lines on its stdin, its events come back as JSON lines on its stdout and are
// collected as the test reads them. The child ends with this object, whatever the test's outcome,
// and with the test binary if that dies first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/ServerEvent.h"

namespace tunneltest
{

class TestTunnelServer
{
 public:
   // Starts the server with these extra arguments (e.g. "--host", "127.0.0.2", "--port", "6000")
   // and waits until it listens; throws std::runtime_error when it does not.
   explicit TestTunnelServer(const std::vector<std::string>& arguments = {});
   ~TestTunnelServer();
   TestTunnelServer(const TestTunnelServer&) = delete;
   TestTunnelServer& operator=(const TestTunnelServer&) = delete;

   std::uint16_t port() const { return listeningPort; }

   // Sends one command object (without "id"); returns the id its "ok" or "error" event carries.
   int post(const std::string& commandJson);
   // Reads the events that arrive within `waitMs` (0: those already there).
   void pump(int waitMs = 0);
   // Reads events until `done` holds or `timeout` has passed; no tunnel runs meanwhile.
   bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
   // Waits until `count` events of this name have arrived, counting from the start.
   bool waitFor(const std::string& name, std::chrono::milliseconds timeout, std::size_t count = 1);
   // Waits until the command with this id has been answered.
   bool waitForAnswer(int id, std::chrono::milliseconds timeout = std::chrono::seconds(5));

   std::vector<ServerEvent> eventsNamed(const std::string& name) const;
   // The "ok" or "error" event of this command has arrived.
   bool answered(int id) const;

 private:
   void spawn(const std::vector<std::string>& arguments);
   void stop();

   pid_t child = -1;
   int toServer = -1;
   int fromServer = -1;
   std::uint16_t listeningPort = 0;
   int nextId = 1;
   std::string partial;
   std::vector<ServerEvent> events;
   // The server has closed its stdout (it ended, or never started).
   bool outputEnded = false;
};

// A file of the server's credentials folder (certificates and keys).
std::string serverCredential(const std::string& fileName);

// Bytes as the server's "hex" fields carry them: two lower-case digits each.
std::string hexOf(const std::string& bytes);

}  // namespace tunneltest
