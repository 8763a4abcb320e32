#pragma once
// korvane-plan: the review operations of a repair output folder from the
// console. Each sub-command calls the same engine operations as the review
// window and leaves the same files behind.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

inline constexpr const char* kPlanProgram = "korvane-plan";
// The environment variable that holds the AI key.
inline constexpr const char* kPlanKeyVariable = "KORVANE_AI_KEY";

struct PlanCliOptions {
    // list, show, text, apply, revert, reject, reviewed, unreviewed, ai, ai-test
    std::string command;
    std::optional<long long> index;
    std::string out;
    bool json = false;
    std::string text_file;
    std::string choice = "user";
    std::string provider;
    std::string url;
    std::string model;
    std::string scope = "GIGACHAT_API_PERS";
    long long context = 24576;  // already raised to at least 8192
    std::optional<std::string> oauth_url;
    std::optional<long long> timeout;
    bool help = false;
    std::string status;  // list: comma-separated statuses to show
    bool todo = false;   // list: only what waits for a decision, most urgent first
    bool full = false;   // show: every text of the item
    std::string view;    // text: the view key
    std::string note;    // reviewed: the note kept with the mark
};

// A usage error; `command` names the sub-command whose usage line fits (empty:
// the usage of the whole program).
struct PlanCliUsageError {
    std::string message;
    std::string command;
};

// The usage lines of one sub-command, or of all of them for an empty name.
std::string plan_cli_usage(const std::string& command = {});
std::string plan_cli_help();
// Parses the arguments (without the program name). Throws PlanCliUsageError.
PlanCliOptions parse_plan_cli_args(const std::vector<std::string>& args);

// The output must stay exactly the text it holds even when it is redirected:
// "text" (a method text) and --json. False for arguments that do not parse.
bool plan_output_keeps_text(const std::vector<std::string>& args);

// Runs korvane-plan; returns the exit status (0 done, 1 refused or failed,
// 2 usage error). The AI key is read from the environment variable
// KORVANE_AI_KEY.
int run_plan_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvane
