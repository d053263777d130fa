/*
 * Binds one job's environment, status observer and stage for its steps. Every report goes through
 * one Fota_Status_Report, always with the context's observer.
 */
#include "commands/fota_environment.h"

Fota_Step_Context::Fota_Step_Context(const Fota_Environment& environment, Observer_Iface* reporter,
                                     Fota_Stage& stage)
    : environment_(environment),
      reporter_(reporter),
      status_(environment.status != nullptr ? *environment.status : processFotaStatusReport()),
      stage_(stage)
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
    // A null sleeper in the environment falls back to defaultSleeper(), so tests can supply their
    // own to skip real retry pauses.
    return environment_.sleeper != nullptr ? *environment_.sleeper : defaultSleeper();
}
