#include "commands/fota_environment.h"

Fota_Step_Context::Fota_Step_Context(const Fota_Environment& environment, Observer_Iface* reporter)
    : environment_(environment),
      reporter_(reporter),
      status_(environment.status != nullptr ? *environment.status : processFotaStatusReport())
{
}

void Fota_Step_Context::report(int status, int detail, const std::string& text) const
{
    status_.report(status, detail, reporter_, text, std::string());
}

void Fota_Step_Context::reportWithDocument(int status, int detail, const std::string& text,
                                           const std::string& document) const
{
    status_.report(status, detail, reporter_, text, document);
}

void Fota_Step_Context::reportDefault() const
{
    status_.sendDefault(reporter_);
}

Sleeper_Iface& Fota_Step_Context::sleeper() const
{
    return environment_.sleeper != nullptr ? *environment_.sleeper : defaultSleeper();
}

std::string Fota_Step_Context::stagePath(const std::string& name) const
{
    return environment_.stageDirectory + "/" + name;
}

bool isStageFileName(const std::string& name)
{
    return !name.empty() && name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}
