// The life of the process from the command line to the exit code.
#include <string>
#include <utility>
#include <vector>

#include "platform/ConsoleStop.h"
#include "app/Application.h"
#include "app/Service.h"

namespace ovt
{

namespace
{
// Runs inside a signal handler: two lock-free atomic accesses, nothing more.
void requestStopOfTheApplication()
{
   if (Application* application = Application::instance())
   {
      application->requestStop();
   }
}
}  // namespace

int runProcess(int argc, char** argv, BridgeFactory bridgeFactory)
{
   Application application(std::move(bridgeFactory));
   Application::setInstance(&application);

   const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
   int exitCode = 1;
   if (application.start(arguments))
   {
      exitCode = 0;
      if (application.config().consoleMode)
      {
         // Ctrl-C and SIGTERM end the loop after its pass, then the bridges stop and all is torn down.
         installConsoleStopHandler(requestStopOfTheApplication);
         application.run();
      }
      else if (!startService(application))
      {
         // Not a success: nothing was served.
         exitCode = 1;
      }
   }
   application.tearDown();
   return exitCode;
}

}  // namespace ovt
