// vela-site end to end, on SQLite and on a real PostgreSQL server alike: a day stored as vela
// writes it, what a store refuses with nothing stored, exposure against a count made here, a run
// killed in the store's transaction, two runs at once.
#include <sqlite3.h>
#include <sys/stat.h>

#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <json/json.h>

#include "input_text.hpp"
#include "pg_cluster.hpp"
#include "site/site_config.hpp"
#include "test_support.hpp"

namespace vela {
namespace {
using arguments = std::vector<std::string>;

const std::string example = VELA_EXAMPLE_DIR;

using test::lines_of;

std::set<std::string> files_in(const std::string& _folder) {
  std::set<std::string> names;
  boost::system::error_code error;
  for (boost::filesystem::directory_iterator it(_folder, error), end; !error && it != end;
       it.increment(error)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// A site in a fresh folder, its store SQLite or PostgreSQL.
class SiteTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "postgresql") {
      s_cluster = std::make_unique<test::pg_cluster>();
      if (!s_cluster->problem().empty()) {
        if (std::getenv("CI") != nullptr) {
          FAIL() << "CI runs the PostgreSQL tests, but " << s_cluster->problem();
        }
        GTEST_SKIP() << s_cluster->problem();
      }
      m_store = s_cluster->new_database("vela");
    } else {
      m_store = m_dir.file("history.db");
    }
    for (const char* input : {"positions.csv", "trackables.json", "associations.json"}) {
      boost::filesystem::copy_file(example + "/" + input, m_dir.file(input));
    }
    write_config("");
  }
  static void TearDownTestSuite() { s_cluster.reset(); }

  void write_config(const std::string& _more) const {
    m_dir.write("site.toml", "name = \"Warehouse\"\nthreshold_mm = 2000\n"
                             "trackables = \"trackables.json\"\nstore = \"" +
                                 m_store + "\"\n" + _more);
  }
  test::run_result site(const arguments& _args, const std::string& _stdout = "") const {
    return test::run_in(m_dir, VELA_SITE, _args, "", _stdout);
  }
  test::run_result run_day(const std::string& _positions = "positions.csv",
                           const arguments& _more = {}) const {
    arguments args = {"run", "site.toml", "-i", _positions, "-a", "associations.json"};
    args.insert(args.end(), _more.begin(), _more.end());
    return site(args);
  }
  std::vector<Json::Value> runs() const {
    std::vector<Json::Value> found;
    for (const std::string& line : lines_of(site({"runs", "site.toml", "--jsonl"}).out)) {
      found.push_back(test::parse_json(line));
    }
    return found;
  }

  test::temp_folder m_dir;
  std::string m_store;
  static std::unique_ptr<test::pg_cluster> s_cluster;
};
std::unique_ptr<test::pg_cluster> SiteTest::s_cluster;

// The day is stored with its result exactly as vela -s -o writes it, and its events listed as
// vela-summary rows them, with the run and the zones; the same recording again is refused, a
// forgotten one stored again cleanly.
TEST_P(SiteTest, StoresADayAsVelaWritesIt) {
  const test::run_result stored = run_day();
  ASSERT_EQ(stored.status, 0) << stored.err;
  const std::set<std::string> results = files_in(m_dir.file("results"));
  ASSERT_EQ(results.size(), 1U);
  const std::string result = "results/" + *results.begin();
  EXPECT_EQ(stored.out.find("2026-01-01: 249 events (150 person-vehicle, 99 vehicle-vehicle);"), 0U)
      << stored.out;
  ASSERT_EQ(test::run_vela(m_dir, {"-i", "positions.csv", "-t", "trackables.json", "-a",
                                   "associations.json", "-d", "2000", "-s", "-o", "vela.json"})
                .status,
            0);
  EXPECT_EQ(m_dir.read(result), m_dir.read("vela.json"));
  EXPECT_EQ(result.substr(8, 11), "2026-01-01-");

  const std::vector<Json::Value> listed = runs();
  ASSERT_EQ(listed.size(), 1U);
  const Json::Value& run = listed[0];
  for (const char* key : {"site", "threshold_mm", "vela_version", "positions", "trackables",
                          "associations", "result", "first_ts", "last_ts", "lines_read",
                          "lines_accepted", "events", "person_vehicle", "vehicle_vehicle",
                          "vehicle_hours", "person_hours", "driving_hours"}) {
    EXPECT_TRUE(run.isMember(key)) << key;
  }
  EXPECT_EQ(run["threshold_mm"].asInt(), 2000);
  EXPECT_EQ(run["events"].asInt(), 249);
  EXPECT_EQ(run["result"].asString(), m_dir.file(result));
  EXPECT_EQ(run["positions"]["size"].asUInt64(), boost::filesystem::file_size(m_dir.file("positions.csv")));

  // The events: vela-summary's rows of the result, then the run and the zones (none here).
  const test::run_result summary = test::run_in(m_dir, VELA_SUMMARY, {"--csv", result});
  std::vector<std::string> expected = lines_of(summary.out);
  ASSERT_EQ(expected.size(), 250U);
  expected[0].insert(expected[0].size() - 1, ",run,zones");
  for (std::size_t k = 1; k < expected.size(); ++k) {
    expected[k].insert(expected[k].size() - 1, "," + run["run"].asString() + ",");
  }
  EXPECT_EQ(lines_of(site({"events", "site.toml"}).out), expected);
  const test::run_result window =
      site({"events", "site.toml", "--from", "2026-01-01T00:05", "--to", "1767226200", "--jsonl"});
  EXPECT_EQ(window.status, 0) << window.err;
  for (const std::string& line : lines_of(window.out)) {
    const std::string start = test::parse_json(line)["start"].asString();
    EXPECT_TRUE(start >= "2026-01-01T00:05" && start < "2026-01-01T00:10") << start;
  }

  const test::run_result again = run_day();
  EXPECT_EQ(again.status, 6);
  EXPECT_EQ(again.err, "vela-site: positions.csv: the same recording as run " +
                           run["run"].asString() + " (2026-01-01), stored already\n");
  EXPECT_EQ(files_in(m_dir.file("results")).size(), 1U);
  EXPECT_EQ(runs().size(), 1U);

  EXPECT_EQ(site({"forget", "site.toml", run["run"].asString()}).status, 0);
  EXPECT_TRUE(runs().empty());
  EXPECT_TRUE(m_dir.exists(result)) << "a forgotten run's result stays";
  EXPECT_EQ(run_day().status, 0);
  EXPECT_EQ(runs().size(), 1U);
}

// What a store refuses ends with its status, nothing stored and no result left.
TEST_P(SiteTest, RefusalsStoreNothing) {
  ASSERT_EQ(run_day().status, 0);
  const std::set<std::string> first_results = files_in(m_dir.file("results"));
  // The same day without its last line: another recording, whose time overlaps the first.
  std::string shorter = m_dir.read("positions.csv");
  shorter.erase(shorter.rfind('\n', shorter.size() - 2) + 1);
  m_dir.write("shorter.csv", shorter);
  m_dir.write("header.csv", "id,ts,ms,mac,x,y,z,obj,sub,prj,type\n");
  const struct {
    arguments args;
    int status;
    const char* err_start;
  } rows[] = {
      {{"run", "site.toml", "-i", "shorter.csv", "-a", "associations.json"}, 6,
       "vela-site: shorter.csv: its time overlaps run 1 (2026-01-01); --replace replaces it"},
      {{"run", "site.toml", "-i", "header.csv", "-a", "associations.json"}, 1,
       "Error reading file:header.csv (1 line read, not a position line)"},
      {{"run", "site.toml", "-i", "absent.csv", "-a", "associations.json"}, 2, "absent.csv: "},
      {{"run", "site.toml", "-i", "positions.csv", "-a", "absent.json"}, 2,
       "Error opening file:absent.json ("},
      {{"run", "site.toml", "-i", "positions.csv", "-a", "trackables.json"}, 3,
       "Error parsing file:trackables.json (field \"vehicle_driver_associations\" not found"},
      {{"run", "site.toml", "-i", "positions.csv"}, 64, "vela-site: run needs -i"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const test::run_result refused = site(row.args);
    EXPECT_EQ(refused.status, row.status);
    EXPECT_EQ(refused.err.rfind(row.err_start, 0), 0U) << refused.err;
    EXPECT_EQ(files_in(m_dir.file("results")), first_results);
    EXPECT_EQ(runs().size(), 1U);
  }
  for (const char* input : {"positions.csv", "trackables.json", "associations.json"}) {
    EXPECT_EQ(m_dir.read(input), test::temp_folder::read_file(example + "/" + input)) << input;
  }
  const test::run_result replaced = run_day("shorter.csv", {"--replace"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  const std::vector<Json::Value> now = runs();
  ASSERT_EQ(now.size(), 1U);
  EXPECT_EQ(now[0]["lines_read"].asInt(), 31643);
}

// Exposure against a count made here: an object is present from each of its lines to the next
// one at most 10 s later; a person driving counts to driving too.
TEST_P(SiteTest, ExposureCountsTheGapsOfTenSecondsOrLess) {
  m_dir.write("trackables.json", test::trackables({{"P1", "PERSON"}, {"V1", "VEHICLE"}}));
  m_dir.write("associations.json", R"({"vehicle_driver_associations": [
      {"vehicle_uid": "V1", "driver_uid": "P1", "created_at": 1767225620, "removed_at": 1767225700}]})");
  // P1 at 0, 4.5, 10 (5.5 s), 30 (a gap of 20 s: nothing), 31.25 and 35 (driving from 20 s),
  // then 46 (11 s: nothing). V1 at 0 and 10, 100 m away.
  const std::int64_t t = 1767225600;
  m_dir.write("day.csv", test::at("P1", t, 0, 0, 0) + test::at("V1", t, 0, 100000, 0) +
                             test::at("P1", t + 4, 500, 0, 0) + test::at("P1", t + 10, 0, 0, 0) +
                             test::at("V1", t + 10, 0, 100000, 0) + test::at("P1", t + 30, 0, 0, 0) +
                             test::at("P1", t + 31, 250, 0, 0) + test::at("P1", t + 35, 0, 0, 0) +
                             test::at("P1", t + 46, 0, 0, 0));
  ASSERT_EQ(run_day("day.csv").status, 0);
  const Json::Value run = runs().at(0);
  const double person_s = 4.5 + 5.5 + 1.25 + 3.75;
  const double driving_s = 1.25 + 3.75;
  EXPECT_NEAR(run["person_hours"].asDouble() * 3600, person_s, 1e-3);
  EXPECT_NEAR(run["driving_hours"].asDouble() * 3600, driving_s, 1e-3);
  EXPECT_NEAR(run["vehicle_hours"].asDouble() * 3600, 10, 1e-3);
  EXPECT_EQ(run["lines_accepted"].asInt(), 9);
}

// A run killed while the store's transaction waits leaves the store as it was and no result;
// the same day runs again cleanly.
TEST_P(SiteTest, AKilledRunLeavesTheStoreAsItWas) {
  ASSERT_EQ(site({"runs", "site.toml"}, ">/dev/null").status, 5) << "no store yet";
  // Make the store with a first day, so that its tables exist to be locked.
  m_dir.write("other.csv", test::at("P0001", 1767312000, 0, 0, 0));
  ASSERT_EQ(run_day("other.csv").status, 0);
  const std::set<std::string> before = files_in(m_dir.file("results"));
  const test::temp_folder holder_folder;
  std::unique_ptr<test::spawned_run> holder;
  sqlite3* lock = nullptr;
  if (std::string(GetParam()) == "postgresql") {
    // Readers pass, the run's insert waits inside its transaction, for three seconds.
    holder = std::make_unique<test::spawned_run>(
        holder_folder,
        arguments{"-c", s_cluster->psql_command("vela", "BEGIN; LOCK TABLE runs IN EXCLUSIVE MODE; "
                                                        "SELECT pg_sleep(3);")},
        "/bin/sh");
  } else {
    ASSERT_EQ(sqlite3_open(m_store.c_str(), &lock), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ::usleep(500000);
  test::spawned_run day(m_dir, {"run", "site.toml", "-i", "positions.csv", "-a",
                                "associations.json"},
                        VELA_SITE);
  ::usleep(1500000);  // replayed, written, waiting for the store
  ASSERT_EQ(::kill(day.pid(), SIGTERM), 0);
  const test::run_result killed = day.wait();
  if (lock != nullptr) {
    sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
  }
  if (holder) {
    holder->wait();
  }
  EXPECT_EQ(killed.status, 143) << killed.err;
  EXPECT_EQ(killed.err, "vela-site: interrupted by SIGTERM\n");
  EXPECT_EQ(files_in(m_dir.file("results")), before);
  EXPECT_EQ(runs().size(), 1U);
  EXPECT_EQ(run_day().status, 0);
  EXPECT_EQ(runs().size(), 2U);
}

// Two days stored at once into one store both land.
TEST_P(SiteTest, TwoRunsAtOnceBothLand) {
  const test::temp_folder elsewhere;
  m_dir.write("second.csv", [&] {
    // The same day a day later: every second column moved by 86400.
    std::string moved;
    for (std::string line : lines_of(m_dir.read("positions.csv"))) {
      const std::size_t first = line.find(',');
      const std::size_t second = line.find(',', first + 1);
      const long long ts = std::stoll(line.substr(first + 1, second - first - 1));
      moved += line.substr(0, first + 1) + std::to_string(ts + 86400) + line.substr(second) + "\n";
    }
    return moved;
  }());
  test::spawned_run first(m_dir, {"run", m_dir.file("site.toml"), "-i", m_dir.file("positions.csv"),
                                  "-a", m_dir.file("associations.json")},
                          VELA_SITE);
  test::spawned_run second(elsewhere, {"run", m_dir.file("site.toml"), "-i",
                                       m_dir.file("second.csv"), "-a",
                                       m_dir.file("associations.json")},
                           VELA_SITE);
  const test::run_result a = first.wait();
  const test::run_result b = second.wait();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  const std::vector<Json::Value> stored = runs();
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[0]["day"].asString(), "2026-01-01");
  EXPECT_EQ(stored[1]["day"].asString(), "2026-01-02");
}

INSTANTIATE_TEST_SUITE_P(Stores, SiteTest, testing::Values("sqlite", "postgresql"));

// On a simulated site with drivers, zones and shifts the result is vela's own, and every event is
// listed with the zones holding its mark.
TEST(SiteRunTest, ASimulatedSiteWithZonesAndShifts) {
  const test::temp_folder dir;
  ASSERT_EQ(test::run_in(dir, VELA_SIMULATE,
                         {"--out", ".", "--persons", "14", "--vehicles", "8", "--minutes", "4",
                          "--area", "40", "--seed", "5", "--trip-legs", "3"})
                .status,
            0);
  dir.write("zones.geojson", R"({"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"name": "West"}, "geometry": {"type": "Polygon",
     "coordinates": [[[-10, -10], [20, -10], [20, 50], [-10, 50], [-10, -10]]]}},
    {"type": "Feature", "properties": {"name": "East"}, "geometry": {"type": "Polygon",
     "coordinates": [[[20, -10], [50, -10], [50, 50], [20, 50], [20, -10]]]}}]})");
  dir.write("site.toml", "name = \"Sim\"\nthreshold_mm = 2000\ntrackables = \"trackables.json\"\n"
                         "zones = \"zones.geojson\"\n[[shifts]]\nname = \"early\"\n"
                         "start = \"00:00\"\nend = \"12:00\"\n[[shifts]]\nname = \"late\"\n"
                         "start = \"12:00\"\nend = \"00:00\"\n");
  const test::run_result stored = test::run_in(
      dir, VELA_SITE, {"run", "site.toml", "-i", "positions.csv", "-a", "associations.json"});
  ASSERT_EQ(stored.status, 0) << stored.err;
  ASSERT_EQ(test::run_vela(dir, {"-i", "positions.csv", "-t", "trackables.json", "-a",
                                 "associations.json", "-d", "2000", "-s", "-o", "vela.json"})
                .status,
            0);
  const std::set<std::string> results = files_in(dir.file("results"));
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(dir.read("results/" + *results.begin()), dir.read("vela.json"));
  const std::size_t events = test::parse_json(dir.read("vela.json"))["events"].size();
  ASSERT_GT(events, 10U);
  std::size_t listed = 0;
  for (const std::string& line :
       lines_of(test::run_in(dir, VELA_SITE, {"events", "site.toml", "--jsonl"}).out)) {
    const Json::Value row = test::parse_json(line);
    ++listed;
    const double mark_x = (row["a_x_mm"].asDouble() + row["b_x_mm"].asDouble()) / 2000;
    ASSERT_EQ(row["zones"].size(), mark_x == 20 ? 2U : 1U) << line;
    EXPECT_EQ(row["zones"][0].asString(), mark_x <= 20 ? "West" : "East") << line;
  }
  EXPECT_EQ(listed, events);
}

// A configuration that cannot be used: status 78 and one line naming the file, the line and the
// key; a store that is not one: status 5, never written.
TEST(SiteConfigTest, MistakesAreNamedByFileLineAndKey) {
  const test::temp_folder dir;
  const std::string base = "name = \"Hall 3\"\nthreshold_mm = 2000\n";
  const struct {
    std::string text;
    std::string message;
  } rows[] = {
      {"threshold_mm = 2000\n", "site.toml:1: \"name\" is missing"},
      {base + "treshold = 3\n", "site.toml:3: unknown key \"treshold\""},
      {"name = \"A\"\nthreshold_mm = \"2m\"\n",
       "site.toml:2: \"threshold_mm\" must be a whole number of millimetres, 0 to 4294967295"},
      {base + "time_zone = \"Mars/Olympus\"\n",
       "site.toml:3: \"time_zone\" \"Mars/Olympus\" is not a zone of the time-zone database"},
      {base + "[[shifts]]\nname = \"early\"\nstart = \"06:00\"\nend = \"14:10\"\n",
       "site.toml:6: \"shifts[1].end\" must be a local time HH:MM on a quarter hour, not \"14:10\""},
      {base + "[[shifts]]\nname = \"late\"\nstart = \"14:00\"\nend = \"22:00\"\n"
              "[[shifts]]\nname = \"night\"\nstart = \"21:45\"\nend = \"06:00\"\n",
       "site.toml:7: shift \"night\" overlaps shift \"late\" (line 3)"},
      {base + "[[shifts]]\nstart = \"06:00\"\nend = \"14:00\"\n",
       "site.toml:3: \"shifts[1].name\" is missing"},
      {base + "[report]\nmin_duration_s = 3\n",
       "site.toml:4: \"report.min_duration_s\" must be one of 0, 1, 2, 5, 10, 30 and 60"},
      {base + "[floor_plan]\nimage = \"p.png\"\nbounds = [0, 0, 10]\n",
       "site.toml:5: \"floor_plan.bounds\" must be [XMIN, YMIN, XMAX, YMAX] in site metres, "
       "each minimum below its maximum"},
      {base + "name = \"again\"\n", "site.toml:3: not TOML: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    dir.write("site.toml", row.text);
    const test::run_result run = test::run_in(dir, VELA_SITE, {"runs", "site.toml"});
    EXPECT_EQ(run.status, 78);
    EXPECT_EQ(run.err.rfind("vela-site: " + row.message, 0), 0U) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
  }
  // The password of a store's URI is never shown; a file that is no store is never written.
  dir.write("site.toml", base + "store = \"history.db\"\n");
  dir.write("history.db", "a spreadsheet, not a store\n");
  const test::run_result not_a_store = test::run_in(dir, VELA_SITE, {"runs", "site.toml"});
  EXPECT_EQ(not_a_store.status, 5);
  EXPECT_NE(not_a_store.err.find("history.db: "), std::string::npos) << not_a_store.err;
  EXPECT_EQ(dir.read("history.db"), "a spreadsheet, not a store\n");
  EXPECT_EQ(site_tool::shown_store("postgresql://vela:s3cret@db:5432/vela?password=x&sslmode=on"),
            "postgresql://vela:***@db:5432/vela?password=***&sslmode=on");
  const test::run_result unreachable =
      test::run_in(dir, VELA_SITE, {"runs", "site.toml"},
                   "VELA_STORE=postgresql://vela:s3cret@127.0.0.1:1/vela");
  EXPECT_EQ(unreachable.status, 5);
  EXPECT_EQ(unreachable.err.rfind("vela-site: postgresql://vela:***@127.0.0.1:1/vela: ", 0), 0U)
      << unreachable.err;
  EXPECT_EQ(unreachable.err.find("s3cret"), std::string::npos);
}
}  // namespace
}  // namespace vela
