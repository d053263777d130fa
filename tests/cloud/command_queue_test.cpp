/*
 * Drives Command_Queue through scripted steps and compares what each step came to, and the UUIDs
 * left in the queue's saved copy, with a table row. Commands are told apart by
 * metadata.message_UUID, or by their whole text when the text is not JSON. The rows cover several
 * behaviours. Restored commands are skipped when already queued or in work. Appended commands are
 * held until their ticket is settled by received, without being overtaken. Only one command is in
 * work at a time. putBack moves the command in work to the back while keeping it saved, and finish
 * drops it from the saved copy.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/command_queue.h"

namespace {

// A command message of this UUID; "-" gives a text without one.
std::string command(const std::string& uuid)
{
    // "-" yields a text that is not JSON, so two restores of it can only be matched by their text.
    if (uuid == "-") {
        return "not a document";
    }
    return nlohmann::json{{"metadata", {{"message_UUID", uuid}}}, {"command", "TEST"}}.dump();
}

std::string uuidOf(const std::string& text)
{
    // Parsing without exceptions gives a value that is not an object for text that is not JSON, so
    // the result maps back to "-" and mirrors command().
    const auto document = nlohmann::json::parse(text, nullptr, false);
    return document.is_object() ? document["metadata"]["message_UUID"].get<std::string>() : "-";
}

// Plays one step ("restore u-1", "append u-1", "received 1", "take", "putBack",
// "finish") and tells what it came to.
std::string play(Command_Queue& queue, const std::string& step)
{
    // The first word is the event and the second its argument. take, putBack and finish leave the
    // argument empty.
    std::istringstream words(step);
    std::string event;
    std::string argument;
    words >> event >> argument;
    if (event == "restore") {
        return queue.restore(command(argument)) ? "queued" : "skipped";
    }
    if (event == "append") {
        return "ticket " + std::to_string(queue.append(command(argument)));
    }
    if (event == "received") {
        // std::stoull throws on an argument that is not a number, which would abort the row.
        queue.received(std::stoull(argument));
        return "-";
    }
    if (event == "take") {
        const auto taken = queue.take();
        return taken ? uuidOf(*taken) : "nothing";
    }
    if (event == "putBack") {
        queue.putBack();
        return "-";
    }
    if (event == "finish") {
        queue.finish();
        return "-";
    }
    // An unknown step fails the test, but play still returns so the row can finish.
    ADD_FAILURE() << "unknown step " << step;
    return "?";
}

} // namespace

TEST(Command_Queue_Test, EachOrderOfEventsComesToItsDecisions)
{
    const struct Row {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> outcomes;
        // The rows trace the rules. In "nor does a later command overtake it", u-1 gets ticket 1
        // and u-2 ticket 2, and settling ticket 2 alone still makes take return nothing. Only
        // after ticket 1 is settled does u-1 come out.
        std::vector<std::string> saved; // UUIDs of the saved copy at the end
    } rows[] = {
        {"the previous run's commands, then one the hub held: each worked once, in order",
         {"restore u-1", "restore u-2", "append u-3", "received 1", "take", "finish", "take", "finish", "take",
          "finish", "take"},
         {"queued", "queued", "ticket 1", "-", "u-1", "-", "u-2", "-", "u-3", "-", "nothing"},
         {}},
        {"recovery after the intake took the held command in: not queued twice",
         {"append u-1", "received 1", "restore u-1", "restore u-2"},
         {"ticket 1", "-", "skipped", "queued"},
         {"u-1", "u-2"}},
        {"recovery of the command in work: not queued again",
         {"append u-1", "received 1", "take", "restore u-1"},
         {"ticket 1", "-", "u-1", "skipped"},
         {"u-1"}},
        {"a saved text without a UUID is known by its text",
         {"restore -", "restore -"},
         {"queued", "skipped"},
         {"-"}},
        {"a command is not worked before its RECEIVED is settled",
         {"append u-1", "take", "received 1", "take"},
         {"ticket 1", "nothing", "-", "u-1"},
         {"u-1"}},
        {"nor does a later command overtake it",
         {"append u-1", "append u-2", "received 2", "take", "received 1", "take"},
         {"ticket 1", "ticket 2", "-", "nothing", "-", "u-1"},
         {"u-1", "u-2"}},
        {"a settled ticket of a command no longer queued changes nothing",
         {"restore u-1", "received 7", "take"},
         {"queued", "-", "u-1"},
         {"u-1"}},
        {"WAIT puts it behind the others, still saved",
         {"restore u-1", "restore u-2", "take", "putBack", "take"},
         {"queued", "queued", "u-1", "-", "u-2"},
         {"u-2", "u-1"}},
        {"one command in work at a time",
         {"restore u-1", "restore u-2", "take", "take", "finish", "take"},
         {"queued", "queued", "u-1", "nothing", "-", "u-2"},
         {"u-2"}},
        {"an answered command is no longer saved",
         {"append u-1", "received 1", "take", "finish", "putBack", "finish"},
         {"ticket 1", "-", "u-1", "-", "-", "-"},
         {}},
    };
    // Each row gets a fresh queue, so tickets start at 1 again in every row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Command_Queue queue;
        std::vector<std::string> outcomes;
        for (const std::string& step : row.steps) {
            outcomes.push_back(play(queue, step));
        }
        EXPECT_EQ(outcomes, row.outcomes);
        std::vector<std::string> saved;
        // The saved copy is compared as UUIDs in order. For "WAIT puts it behind the others", that
        // order is u-2 then u-1, after u-1 was put back.
        for (const std::string& text : queue.savedCopy()) {
            saved.push_back(uuidOf(text));
        }
        EXPECT_EQ(saved, row.saved);
    }
}
