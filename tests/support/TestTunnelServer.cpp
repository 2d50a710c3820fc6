// Child-process plumbing for the test tunnel server: two pipes, a bounded wait for each event, and
// an end that first lets the server go by closing its stdin and kills it only if it lingers.
#include "support/TestTunnelServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "resip/rutil/Data.h"

namespace tunneltest
{

namespace
{

const char* const Python = "/usr/bin/python3";

std::string peersFile(const std::string& name) { return std::string(TEST_PEERS_DIR) + "/" + name; }

void closeIfOpen(int& fd)
{
   if (fd >= 0)
   {
      ::close(fd);
      fd = -1;
   }
}

}  // namespace

TestTunnelServer::TestTunnelServer(const std::vector<std::string>& arguments)
{
   spawn(arguments);
   if (!waitFor("listening", std::chrono::seconds(10)))
   {
      stop();
      throw std::runtime_error("the test tunnel server did not start");
   }
   listeningPort = static_cast<std::uint16_t>(std::atoi(eventsNamed("listening").front().field("port").c_str()));
}

TestTunnelServer::~TestTunnelServer() { stop(); }

void TestTunnelServer::spawn(const std::vector<std::string>& arguments)
{
   // Built before the fork: the child only execs. TLS 1.0 on the server side warns on stderr.
   std::vector<std::string> words = {Python, "-B", "-W", "ignore::DeprecationWarning", peersFile("tunnel_server.py")};
   words.insert(words.end(), arguments.begin(), arguments.end());
   std::vector<char*> argv;
   for (std::string& word : words)
   {
      argv.push_back(&word[0]);
   }
   argv.push_back(nullptr);

   // Close-on-exec, so that a second server started later holds no end of this one's pipes.
   int input[2];
   int output[2];
   if (::pipe2(input, O_CLOEXEC) != 0)
   {
      throw std::runtime_error("pipe failed");
   }
   if (::pipe2(output, O_CLOEXEC) != 0)
   {
      ::close(input[0]);
      ::close(input[1]);
      throw std::runtime_error("pipe failed");
   }
   child = ::fork();
   if (child == 0)
   {
      // The server must not outlive a test binary that dies.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(input[0], 0);
      ::dup2(output[1], 1);
      ::execv(Python, argv.data());
      ::_exit(127);
   }
   ::close(input[0]);
   ::close(output[1]);
   toServer = input[1];
   fromServer = output[0];
   if (child < 0)
   {
      stop();
      throw std::runtime_error("fork failed");
   }
   ::fcntl(fromServer, F_SETFL, ::fcntl(fromServer, F_GETFL) | O_NONBLOCK);
}

void TestTunnelServer::stop()
{
   closeIfOpen(toServer);  // the server ends when its stdin closes
   // Bounded: a second at the most, then the server is killed.
   for (int waited = 0; child > 0 && waited < 50; ++waited)
   {
      if (::waitpid(child, nullptr, WNOHANG) == child)
      {
         child = -1;
         break;
      }
      ::usleep(20000);
   }
   if (child > 0)
   {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      child = -1;
   }
   closeIfOpen(fromServer);
}

int TestTunnelServer::post(const std::string& commandJson)
{
   const std::size_t close = commandJson.rfind('}');
   if (close == std::string::npos)
   {
      throw std::invalid_argument("not a command object: " + commandJson);
   }
   const int id = nextId++;
   const bool empty = commandJson.find_first_not_of(" {", 0) == close;
   std::string line = commandJson;
   line.insert(close, (empty ? "\"id\": " : ", \"id\": ") + std::to_string(id));
   line += "\n";
   std::size_t written = 0;
   // Bounded: every turn writes something or ends the loop.
   while (written < line.size())
   {
      const ssize_t result = ::write(toServer, line.data() + written, line.size() - written);
      if (result < 0 && errno == EINTR)
      {
         continue;
      }
      if (result <= 0)
      {
         throw std::runtime_error("the test tunnel server does not take commands");
      }
      written += static_cast<std::size_t>(result);
   }
   return id;
}

void TestTunnelServer::pump(int waitMs)
{
   pollfd entry{fromServer, POLLIN, 0};
   if (::poll(&entry, 1, waitMs) <= 0)
   {
      return;
   }
   char buffer[65536];
   // Bounded: each turn drains what the pipe holds now.
   for (int turns = 0; turns < 64; ++turns)
   {
      const ssize_t got = ::read(fromServer, buffer, sizeof buffer);
      outputEnded = outputEnded || got == 0;
      if (got <= 0)
      {
         break;
      }
      partial.append(buffer, static_cast<std::size_t>(got));
   }
   for (std::size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n'))
   {
      events.emplace_back(partial.substr(0, end));
      partial.erase(0, end + 1);
   }
}

bool TestTunnelServer::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
   const auto deadline = std::chrono::steady_clock::now() + timeout;
   for (;;)
   {
      if (done())
      {
         return true;
      }
      if (outputEnded)
      {
         return false;  // nothing more can come
      }
      const auto left =
         std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
      {
         return false;
      }
      pump(static_cast<int>(left.count()));
   }
}

bool TestTunnelServer::waitFor(const std::string& name, std::chrono::milliseconds timeout, std::size_t count)
{
   return waitUntil([&] { return eventsNamed(name).size() >= count; }, timeout);
}

bool TestTunnelServer::waitForAnswer(int id, std::chrono::milliseconds timeout)
{
   return waitUntil([&] { return answered(id); }, timeout);
}

std::vector<ServerEvent> TestTunnelServer::eventsNamed(const std::string& name) const
{
   std::vector<ServerEvent> found;
   for (const ServerEvent& event : events)
   {
      if (event.name() == name)
      {
         found.push_back(event);
      }
   }
   return found;
}

bool TestTunnelServer::answered(int id) const
{
   const std::string wanted = std::to_string(id);
   for (const ServerEvent& event : events)
   {
      const std::string name = event.name();
      if ((name == "ok" || name == "error") && event.field("id") == wanted)
      {
         return true;
      }
   }
   return false;
}

std::string serverCredential(const std::string& fileName) { return peersFile("credentials/" + fileName); }

std::string hexOf(const std::string& bytes) { return resip::Data(bytes).hex().str(); }

}  // namespace tunneltest
