// A test tunnel server in a child process (tests/peers/tunnel_server.py), driven over its JSON-lines
// control channel. Events are collected as the test pumps them; the child is killed when the object
// goes, whatever the test's outcome.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tunneltest
{

// One event line, its fields as text ("event", "tag", "hex", "t", ...).
using Event = std::map<std::string, std::string>;

// Reads the flat JSON object the server writes; nested values are not used by the server.
Event parseEvent(const std::string& line);

class TestTunnelServer
{
 public:
   // Extra command-line arguments for the server (e.g. "--host", "127.0.0.2", "--port", "6000").
   explicit TestTunnelServer(const std::vector<std::string>& arguments = {});
   ~TestTunnelServer();
   TestTunnelServer(const TestTunnelServer&) = delete;
   TestTunnelServer& operator=(const TestTunnelServer&) = delete;

   // True once the server reported its port.
   bool started() const { return listeningPort > 0; }
   int port() const { return listeningPort; }

   // Sends one command object (without "id"); returns its id, whose "ok" or "error" event follows.
   int post(const std::string& commandJson);
   // Reads every event available within `waitMs`.
   void pump(int waitMs);

   const std::vector<Event>& history() const { return events; }
   std::vector<Event> eventsNamed(const std::string& name) const;
   // The "ok" (true) or "error" event of a command has arrived.
   bool answered(int id) const;

 private:
   bool readLines(int waitMs);

   pid_t child = -1;
   int toServer = -1;
   int fromServer = -1;
   int listeningPort = 0;
   int nextId = 1;
   std::string partial;
   std::vector<Event> events;
};

}  // namespace tunneltest
