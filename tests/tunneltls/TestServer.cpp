// Child-process plumbing for the test tunnel server and a small reader of its flat JSON events.
#include "TestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tunneltls
{

namespace
{
const char* const Python = "/usr/bin/python3";

// SBC_SOURCE_DIR comes from the build as a compile-time definition.
std::string serverScript() { return std::string(SBC_SOURCE_DIR) + "/tests/peers/tunnel_server.py"; }

// The position just after `"key": ` in a flat JSON object, or npos.
std::size_t valueStart(const std::string& json, const std::string& key)
{
   // Only matches the key directly followed by a colon. It takes the first occurrence anywhere in
   // the text, so the same quoted text inside a string value can match first. For {"event": "ok"},
   // the result points at the opening quote of "ok".
   const std::string quoted = "\"" + key + "\":";
   const std::size_t at = json.find(quoted);
   if (at == std::string::npos)
   {
      return at;
   }
   std::size_t position = at + quoted.size();
   while (position < json.size() && json[position] == ' ')
   {
      ++position;
   }
   return position;
}

std::string unquote(const std::string& json, std::size_t position)
{
   std::string value;
   for (++position; position < json.size() && json[position] != '"'; ++position)
   {
      char c = json[position];
      if (c == '\\' && position + 1 < json.size())
      {
         c = json[++position];
         if (c == 'u' && position + 4 < json.size())
         {
            // The four hex digits are cast to char, so only values below 0x100 survive intact.
            c = static_cast<char>(std::strtol(json.substr(position + 1, 4).c_str(), nullptr, 16));
            position += 4;
         }
         else if (c == 'n')
         {
            c = '\n';
         }
         else if (c == 'r')
         {
            c = '\r';
         }
         else if (c == 't')
         {
            c = '\t';
         }
      }
      value += c;
   }
   return value;
}
}  // namespace

std::string Event::field(const std::string& key) const
{
   const std::size_t position = valueStart(json, key);
   if (position == std::string::npos || position >= json.size())
   {
      return {};
   }
   if (json[position] == '"')
   {
      return unquote(json, position);
   }
   // A number or literal runs up to the next comma or closing brace: "len": 9} gives "9".
   const std::size_t end = json.find_first_of(",}", position);
   return json.substr(position, end == std::string::npos ? std::string::npos : end - position);
}

// True even when the value is empty or the key sits at the very end.
bool Event::has(const std::string& key) const { return valueStart(json, key) != std::string::npos; }

TestServer::TestServer(const std::vector<std::string>& arguments)
{
   int input[2];
   int output[2];
   // `input` becomes the child's stdin and `output` its stdout.
   if (pipe(input) != 0 || pipe(output) != 0)
   {
      throw std::runtime_error("pipe failed");
   }
   child = fork();
   if (child < 0)
   {
      throw std::runtime_error("fork failed");
   }
   if (child == 0)
   {
      dup2(input[0], 0);
      dup2(output[1], 1);
      // The child closes all four originals. A leftover copy of input[1] would keep the server's
      // stdin open after the parent closes its end.
      close(input[0]);
      close(input[1]);
      close(output[0]);
      close(output[1]);
      std::vector<std::string> words = {Python, "-W", "ignore::DeprecationWarning", serverScript()};
      words.insert(words.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (std::string& word : words)
      {
         argv.push_back(&word[0]);
      }
      argv.push_back(nullptr);
      // execv does not search PATH, hence the absolute interpreter path. _exit(127) only runs if
      // the exec fails, and it skips the parent's exit handlers in the forked copy.
      execv(Python, argv.data());
      _exit(127);
   }
   close(input[0]);
   close(output[1]);
   toServer = input[1];
   fromServer = output[0];
   // Non-blocking, so readAvailable's read loop stops with -1 once the pipe is drained instead of
   // hanging.
   fcntl(fromServer, F_SETFL, fcntl(fromServer, F_GETFL) | O_NONBLOCK);

   if (!waitFor("listening", std::chrono::seconds(10)))
   {
      throw std::runtime_error("the test tunnel server did not start");
   }
   // atoi yields 0 for a missing or non-numeric port.
   listeningPort = static_cast<std::uint16_t>(std::atoi(eventsNamed("listening").front().field("port").c_str()));
}

TestServer::~TestServer()
{
   if (toServer >= 0)
   {
      close(toServer);  // the server ends when its stdin closes
   }
   // Allows 50 × 20 ms, about one second, for the server to exit after stdin closes; after that
   // comes SIGKILL and a blocking reap.
   for (int waited = 0; waited < 50; ++waited)
   {
      if (waitpid(child, nullptr, WNOHANG) == child)
      {
         child = -1;
         break;
      }
      usleep(20000);
   }
   if (child > 0)
   {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
   }
   if (fromServer >= 0)
   {
      close(fromServer);
   }
}

void TestServer::command(const std::string& json)
{
   const std::string line = json + "\n";
   if (write(toServer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
   {
      throw std::runtime_error("the test tunnel server does not take commands");
   }
}

void TestServer::readAvailable(int waitMs)
{
   pollfd entry{fromServer, POLLIN, 0};
   // Waits up to waitMs for the first bytes only; a timeout or poll error returns with nothing
   // read.
   if (::poll(&entry, 1, waitMs) <= 0)
   {
      return;
   }
   char buffer[65536];
   // Bounded: each turn drains what the pipe holds now.
   for (int turns = 0; turns < 64; ++turns)
   {
      // Up to 64 reads of 64 KiB each. Reading ends at end of file (0) or when the pipe is drained
      // (-1).
      const ssize_t got = read(fromServer, buffer, sizeof buffer);
      if (got <= 0)
      {
         return;
      }
      partial.append(buffer, static_cast<std::size_t>(got));
      // Only complete lines become events. From "{a}\n{b", one event "{a}" is stored and "{b"
      // waits in partial for its newline.
      for (std::size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n'))
      {
         received.emplace_back(partial.substr(0, end));
         partial.erase(0, end + 1);
      }
   }
}

void TestServer::poll() { readAvailable(0); }

bool TestServer::waitFor(const std::string& name, std::chrono::milliseconds timeout, std::size_t count)
{
   const auto deadline = std::chrono::steady_clock::now() + timeout;
   for (;;)
   {
      // Counts from the start of everything received, so events that arrived before the call count
      // toward `count`.
      if (eventsNamed(name).size() >= count)
      {
         return true;
      }
      const auto left =
         std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
      {
         return false;
      }
      // Waits only for the time left, then the count is checked again.
      readAvailable(static_cast<int>(left.count()));
   }
}

std::vector<Event> TestServer::eventsNamed(const std::string& name) const
{
   std::vector<Event> found;
   for (const Event& event : received)
   {
      if (event.name() == name)
      {
         found.push_back(event);
      }
   }
   return found;
}

}  // namespace tunneltls
