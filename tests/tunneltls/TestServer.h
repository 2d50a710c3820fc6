// The test tunnel server as a child process: started on loopback with a system-chosen port, driven
// by JSON command lines on its stdin, reporting JSON events on its stdout. The destructor ends it
// (and waits for it) whatever state the test left it in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tunneltls
{

// One event line, e.g. {"event": "packet", "tag": "Sip0", "len": 9, ...}.
class Event
{
 public:
   explicit Event(std::string line) : json(std::move(line)) {}

   // The value of a top-level field: a string unquoted (\" \\ and \uXXXX below 0x100 undone), a
   // number or literal as written; empty when absent.
   std::string field(const std::string& key) const;
   bool has(const std::string& key) const;
   std::string name() const { return field("event"); }
   const std::string& text() const { return json; }

 private:
   std::string json;
};

class TestServer
{
 public:
   explicit TestServer(const std::vector<std::string>& arguments = {});
   ~TestServer();
   TestServer(const TestServer&) = delete;
   TestServer& operator=(const TestServer&) = delete;

   std::uint16_t port() const { return listeningPort; }
   // Sends one command line; the server answers with an "ok" or "error" event.
   void command(const std::string& json);
   // Events that have arrived by now, without waiting.
   void poll();
   // Waits up to `timeout` until `count` events of this name have arrived, counting from the start.
   bool waitFor(const std::string& name, std::chrono::milliseconds timeout, std::size_t count = 1);
   // Every event received so far, in order.
   const std::deque<Event>& events() const { return received; }
   std::vector<Event> eventsNamed(const std::string& name) const;
   int fileDescriptor() const { return fromServer; }

 private:
   void readAvailable(int waitMs);

   pid_t child = -1;
   int toServer = -1;
   int fromServer = -1;
   std::uint16_t listeningPort = 0;
   std::string partial;
   std::deque<Event> received;
};

}  // namespace tunneltls
