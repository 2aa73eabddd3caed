#pragma once
// Actions on the system outside the player, behind an interface that tests replace
// (a test must never power the machine off).
#include <string>
#include <string_view>

namespace korvane::platform {

class SystemActions {
  public:
    virtual ~SystemActions() = default;
    // Asks the system to power off. Returns 0 when the request was made.
    virtual int power_off() = 0;
    // Runs the user's shell ($SHELL, else /bin/sh), interactive when `command` is empty, else
    // with `-c command`. Waits for it; returns its exit status, or -1 when it could not start.
    virtual int run_shell(std::string_view command) = 0;
};

class RealSystemActions final : public SystemActions {
  public:
    int power_off() override;
    int run_shell(std::string_view command) override;
};

SystemActions& system_actions();
// nullptr restores the real actions.
void set_system_actions(SystemActions* actions);

}  // namespace korvane::platform
