/*
 * Runs the Python test tunnel server as a child process and talks to it over two pipes, one line
 * of JSON per message. post appends a fresh id to each command and writes it to the child's stdin.
 * pump reads what the child has printed, splits it into lines and turns each line into a flat
 * key/value Event, appended to one growing list. eventsNamed and answered scan that whole list on
 * each call. The constructor pumps until a "listening" event gives the port, so a server must be
 * built and polled before the tunnel connects to it.
 */
#include "TestTunnelServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace tunneltest
{

Event parseEvent(const std::string& line)
{
   Event event;
   std::size_t at = 0;
   // Bounded: every turn moves past one key and its value.
   while (at < line.size())
   {
      // A flat scanner: it takes quoted keys and string or bare values only, with no nesting.
      const std::size_t keyStart = line.find('"', at);
      if (keyStart == std::string::npos)
      {
         break;
      }
      const std::size_t keyEnd = line.find('"', keyStart + 1);
      const std::size_t colon = keyEnd == std::string::npos ? keyEnd : line.find(':', keyEnd);
      if (colon == std::string::npos)
      {
         break;
      }
      const std::string key = line.substr(keyStart + 1, keyEnd - keyStart - 1);
      std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
      if (valueStart == std::string::npos)
      {
         break;
      }
      std::string value;
      if (line[valueStart] == '"')
      {
         std::size_t pos = valueStart + 1;
         while (pos < line.size() && line[pos] != '"')
         {
            if (line[pos] == '\\' && pos + 1 < line.size())
            {
               // A backslash makes the next character literal, so \" gives " and \n gives n.
               ++pos;
            }
            value += line[pos++];
         }
         // Skips the closing quote.
         at = pos + 1;
      }
      else
      {
         const std::size_t valueEnd = line.find_first_of(",}", valueStart);
         value = line.substr(valueStart, valueEnd - valueStart);
         // A bare value runs to the next comma or brace: "port": 4321} gives "4321".
         at = valueEnd == std::string::npos ? line.size() : valueEnd + 1;
      }
      // A repeated key keeps its last value.
      event[key] = value;
   }
   return event;
}

TestTunnelServer::TestTunnelServer(const std::vector<std::string>& arguments)
{
   // Built before the fork: the child only execs.
   std::vector<std::string> words = {"python3", "-B", TEST_TUNNEL_SERVER};
   words.insert(words.end(), arguments.begin(), arguments.end());
   std::vector<char*> argv;
   for (std::string& word : words)
   {
      argv.push_back(&word[0]);
   }
   argv.push_back(nullptr);
   int input[2];
   int output[2];
   if (::pipe(input) != 0)
   {
      return;
   }
   if (::pipe(output) != 0)
   {
      ::close(input[0]);
      ::close(input[1]);
      return;
   }
   child = ::fork();
   // Runs in the child only; the parent continues below with the other pipe ends.
   if (child == 0)
   {
      // The server must not outlive a test binary that dies.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(input[0], 0);
      ::dup2(output[1], 1);
      ::close(input[1]);
      ::close(output[0]);
      ::execv("/usr/bin/python3", argv.data());
      ::_exit(127);
   }
   ::close(input[0]);
   ::close(output[1]);
   toServer = input[1];
   fromServer = output[0];
   ::fcntl(fromServer, F_SETFL, ::fcntl(fromServer, F_GETFL) | O_NONBLOCK);
   ::fcntl(toServer, F_SETFD, FD_CLOEXEC);
   ::fcntl(fromServer, F_SETFD, FD_CLOEXEC);
   if (child < 0)
   {
      return;
   }

   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
   // If no "listening" event comes within 10 s, listeningPort stays 0.
   while (listeningPort == 0 && std::chrono::steady_clock::now() < deadline)
   {
      pump(100);
      for (const Event& event : events)
      {
         if (event.count("event") && event.at("event") == "listening")
         {
            listeningPort = std::atoi(event.at("port").c_str());
         }
      }
   }
}

TestTunnelServer::~TestTunnelServer()
{
   // Closing the command pipe first lets the server see end of input before it is killed; waitpid
   // then reaps it.
   if (toServer >= 0)
   {
      ::close(toServer);
   }
   if (child > 0)
   {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
   }
   if (fromServer >= 0)
   {
      ::close(fromServer);
   }
}

int TestTunnelServer::post(const std::string& commandJson)
{
   const int id = nextId++;
   std::string line = commandJson;
   const std::size_t close = line.rfind('}');
   // The id goes before the last '}', so {"cmd": "keepalive"} with id 3 becomes {"cmd":
   // "keepalive", "id": 3}; every command must contain a '}'.
   line.insert(close, ", \"id\": " + std::to_string(id));
   line += "\n";
   std::size_t written = 0;
   // Bounded: a pipe that takes nothing ends the loop.
   while (written < line.size())
   {
      const ssize_t result = ::write(toServer, line.data() + written, line.size() - written);
      if (result <= 0)
      {
         break;
      }
      written += static_cast<std::size_t>(result);
   }
   return id;
}

void TestTunnelServer::pump(int waitMs)
{
   readLines(waitMs);
}

bool TestTunnelServer::readLines(int waitMs)
{
   pollfd entry{fromServer, POLLIN, 0};
   // On timeout or a poll error nothing is read and false is returned.
   if (::poll(&entry, 1, waitMs) <= 0)
   {
      return false;
   }
   char buffer[65536];
   // Bounded by what the pipe holds now.
   for (int reads = 0; reads < 64; ++reads)
   {
      const ssize_t got = ::read(fromServer, buffer, sizeof(buffer));
      if (got <= 0)
      {
         break;
      }
      partial.append(buffer, static_cast<std::size_t>(got));
   }
   std::size_t end = 0;
   // Only complete lines become events; a trailing fragment stays in `partial` for the next call.
   while ((end = partial.find('\n')) != std::string::npos)
   {
      events.push_back(parseEvent(partial.substr(0, end)));
      partial.erase(0, end + 1);
   }
   return true;
}

std::vector<Event> TestTunnelServer::eventsNamed(const std::string& name) const
{
   std::vector<Event> found;
   for (const Event& event : events)
   {
      const auto it = event.find("event");
      // Lines without an "event" key never match.
      if (it != event.end() && it->second == name)
      {
         found.push_back(event);
      }
   }
   return found;
}

bool TestTunnelServer::answered(int id) const
{
   const std::string wanted = std::to_string(id);
   for (const Event& event : events)
   {
      const auto name = event.find("event");
      const auto eventId = event.find("id");
      if (name != event.end() && eventId != event.end() && eventId->second == wanted &&
          (name->second == "ok" || name->second == "error"))
      {
         return true;
      }
   }
   return false;
}

}  // namespace tunneltest
