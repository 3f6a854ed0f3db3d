// The audit log on a configuration store on a fake platform: what loads and what is refused
// with which warning, the limits and field rules at their edges, the migration of legacy logs,
// the append from a blank or empty log and at the limits, the view and its integrity row, and
// that a refused log is never rewritten.
#include "local_access_profiles/audit_log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "local_access_profiles/records.hpp"
#include "local_access_test_support.hpp"
#include "platform/log.hpp"

namespace {

using namespace tarnwick::local_access_profiles;

// The option whose value is the whole log as one text; the fixture and the override maps address
// the log by it.
const std::string kKey(kLocalAccessAuditOption);

// Fits the signing step of AuditChainSigning and fails at once, leaving the event untouched. The
// error text reappears at the end of the append's warning.
platform::Status failing_sign(LocalAccessAuditEvent&, std::string_view,
                              const wmx_common::AuditSecretKey&) {
    return platform::Error{"no signature"};
}

platform::Status failing_reanchor(AuditEvents&, const wmx_common::AuditSecretKey&) {
    return platform::Error{"no chain"};
}

// Builds a valid event without chain data, so chain_version stays 0. The number is padded to 12
// digits in the id and added to the time: 7 gives an id ending in 000000000007 and the time
// 1700000000007, so a higher number is a newer event.
LocalAccessAuditEvent legacy_event(int n) {
    LocalAccessAuditEvent e;
    e.id = fmt::format("00000000-0000-4000-8000-{:012}", n);
    e.occurred_at = 1700000000000 + n;
    e.action = "profile_updated";
    e.profile_id = "p1";
    e.profile_name = "Desk";
    e.device_id = "123456789";
    e.details = "revoked_sessions=0";
    return e;
}

// Drives one audit object over the store of the base fixture. Tests put raw text under the option,
// go through the audit object, then compare the stored text and the captured log lines.
class LocalAccessAuditTest : public local_access_test::LocalAccessTest {
  protected:
    // Built at first use, so a test can prepare the store before it, or install failing steps
    // through use_signing instead.
    LocalAccessAudit& audit() {
        if (!audit_) {
            audit_ = std::make_unique<LocalAccessAudit>(store(), system);
        }
        return *audit_;
    }
    void restart_all() {
        // The audit object was built on the current store, so it goes before the restart; the next
        // audit() call builds one on the store of that time.
        audit_.reset();
        restart();
    }
    // The log from here on signs through `signing`.
    void use_signing(AuditChainSigning signing) {
        audit_ = std::make_unique<LocalAccessAudit>(store(), system, signing);
    }
    // Writes past the audit object, so text that it would never write itself can be put in place.
    void plant(const std::string& text) { store().options().set_option(kKey, text); }
    std::string stored() { return store().options().get_option(kKey); }
    // Takes the lock for the length of the call, since the loader is called with the audit's lock
    // held. An empty result means either an empty log or a refused one; the tests tell them apart
    // by the log lines or the view.
    AuditEvents load() {
        PoisoningMutex::Guard guard(audit().lock());
        return audit().load_local_access_audit();
    }
    // `n` events, newest first, signed with the device key unless `legacy`.
    AuditEvents events(int n, bool legacy = false) {
        AuditEvents list;
        // Counts down because the list is newest first: events(3) holds the numbers 3, 2, 1.
        for (int i = n; i >= 1; --i) {
            list.push_back(legacy_event(i));
        }
        if (!legacy) {
            // Signs with the key pair the device has at this moment, so a list built before a key
            // change no longer verifies after it.
            auto identity = wmx_common::load_audit_signing_identity(store().device());
            EXPECT_TRUE(identity.ok());
            EXPECT_TRUE(wmx_common::reanchor_audit_chain(list, identity->secret_key).ok());
        }
        return list;
    }
    bool verifies(const AuditEvents& list) {
        auto identity = wmx_common::load_audit_signing_identity(store().device());
        // An unavailable identity gives false before the key is read.
        return identity && wmx_common::verify_audit_chain(list, identity->public_key);
    }
    void append(const std::string& action = "profile_created", const std::string& id = "p9") {
        audit().append_local_access_audit_event(action, id, "Lab", "", "revoked_sessions=0");
    }
    // Parses only, without checking signatures or field rules. A parse failure is recorded and an
    // empty list returned, so the caller's size check fails too.
    AuditEvents stored_events() {
        auto parsed = parse_audit_events(stored());
        EXPECT_TRUE(parsed.ok()) << stored();
        return parsed ? *parsed : AuditEvents{};
    }
    // The single row that the view shows in place of a refused log. Its time is read from the fake
    // clock at the call, so it follows a clock that a test has moved.
    std::string integrity_row() {
        return fmt::format(
            R"([{{"action":"audit_integrity_error","details":"signature_or_chain_invalid",)"
            R"("device_id":"{}","id":"local-access-audit-integrity-error","occurred_at":{},)"
            R"("peer_id":"","profile_id":"audit","profile_name":""}}])",
            store().device().get_id(),
            std::chrono::duration_cast<std::chrono::milliseconds>(system.clock_start).count());
    }

  private:
    std::unique_ptr<LocalAccessAudit> audit_;
};

TEST_F(LocalAccessAuditTest, BlankAndEmptyLogsStartTheChain) {
    // The second text is a no-break space in UTF-8, which counts as blank just as the empty text
    // does; the last is an empty array with white space in it.
    for (const std::string text : {"", "\xc2\xa0", "[]", " [ \n ] "}) {
        restart_all();
        plant(text);
        EXPECT_EQ(audit().local_access_audit_json(), "[]") << text;
        // Viewing an empty log must not normalise it: the text stays as it was, byte for byte.
        EXPECT_EQ(stored(), text);
        append();
        const auto first = stored_events();
        ASSERT_EQ(first.size(), 1u) << text;
        EXPECT_EQ(first[0].chain_version, 1);
        EXPECT_EQ(first[0].previous_hash, "");
        EXPECT_EQ(first[0].device_id, store().device().get_id());
        // The same length as the ids that legacy_event builds: 8, 4, 4, 4 and 12 characters with
        // four hyphens.
        EXPECT_EQ(first[0].id.size(), 36u);
        EXPECT_TRUE(verifies(first));
        append("profile_deleted");
        const auto second = stored_events();
        ASSERT_EQ(second.size(), 2u);
        EXPECT_EQ(second[0].action, "profile_deleted");
        // The newest event stands first and points at the hash of the one behind it; the older
        // event itself is not changed by the append.
        EXPECT_EQ(second[0].previous_hash, first[0].event_hash);
        EXPECT_EQ(second[1], first[0]);
    }
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(module_lines().empty()) << module_lines().front();
}

// For each bad text the load gives nothing and one warning, the view gives the integrity row, and
// an append is refused with the text left as it was.
TEST_F(LocalAccessAuditTest, RefusedLogsWithTheirWarnings) {
    const std::string valid = stored_audit_json(events(2));
    AuditEvents mixed = events(3);
    // One unsigned event between two signed ones. Such a log must not pass as a legacy one, or the
    // migration would sign it afresh.
    mixed[1].chain_version = 0;
    AuditEvents tampered = events(3);
    // Changed after signing, so the event no longer fits its own hash.
    tampered[1].details = "revoked_sessions=1";
    AuditEvents bad_rule = events(2);
    // This event also no longer fits its signature, yet the warning expected below is the one for
    // an invalid event: the field rules are checked before the chain.
    bad_rule[1].occurred_at = 0;
    // The first text is padded with spaces to one byte over the read limit, so its content is
    // valid and only its size can refuse it. The fifth has 201 events, one over the event limit.
    const std::pair<std::string, std::string> cases[] = {
        {valid + std::string(kAuditReadLimit - valid.size() + 1, ' '),
         "Local access audit exceeded the read limit; ignoring it"},
        {"{}", "Failed to parse local access audit"},
        {valid + "x", "Failed to parse local access audit"},
        {"[\"\xff\"]", "Failed to parse local access audit"},
        {stored_audit_json(events(201, true)),
         "Local access audit exceeded the event limit; ignoring it"},
        {stored_audit_json(bad_rule), "Local access audit contains an invalid event; ignoring it"},
        {stored_audit_json(mixed), "Local access audit integrity check failed; ignoring it"},
        {stored_audit_json(tampered), "Local access audit integrity check failed; ignoring it"},
    };
    for (const auto& [text, warning] : cases) {
        plant(text);
        // Rewriting the same text would not show in stored(), so the number of renames is compared
        // as well.
        const int before = renames();
        capture->clear();
        EXPECT_TRUE(load().empty()) << warning;
        EXPECT_EQ(module_lines(), std::vector<std::string>{"WARN " + warning});
        EXPECT_EQ(audit().local_access_audit_json(), integrity_row()) << warning;
        capture->clear();
        append();
        // Only the last line is compared, because the append loads the log first and so repeats
        // the load's own warning before it refuses.
        EXPECT_EQ(module_lines().back(),
                  "WARN Refusing to append to an unreadable local access audit");
        EXPECT_EQ(stored(), text) << warning;
        EXPECT_EQ(renames(), before) << warning;
    }
}

TEST_F(LocalAccessAuditTest, LimitsAtTheirEdges) {
    const std::string valid = stored_audit_json(events(2));
    // Padded to exactly the read limit, one byte less than the refused text in the test above.
    plant(valid + std::string(kAuditReadLimit - valid.size(), ' '));
    EXPECT_EQ(load().size(), 2u);
    // 200 events is the most a log may hold; 201 are refused above.
    plant(stored_audit_json(events(200)));
    EXPECT_EQ(load().size(), 200u);
}

// Each case changes one event, signs the list again and loads it, so that the field rule alone
// decides the outcome.
TEST_F(LocalAccessAuditTest, FieldRules) {
    struct Case {
        const char* what;
        std::function<void(LocalAccessAuditEvent&)> change;
        bool accepted;
    };
    // The control characters refused here include U+007F and U+0085, while U+00A0, just past that
    // range, is accepted. The text limits are tried on both sides, such as 256 and 257 for the
    // details.
    const Case cases[] = {
        {"empty id", [](auto& e) { e.id.clear(); }, false},
        {"empty action", [](auto& e) { e.action.clear(); }, false},
        {"empty profile id", [](auto& e) { e.profile_id.clear(); }, false},
        {"negative time", [](auto& e) { e.occurred_at = -1; }, false},
        {"empty optional texts",
         [](auto& e) { e.profile_name = e.device_id = e.peer_id = e.details = ""; }, true},
        {"details 256", [](auto& e) { e.details = std::string(256, 'd'); }, true},
        {"details 257", [](auto& e) { e.details = std::string(257, 'd'); }, false},
        {"U+007F", [](auto& e) { e.details = "a\x7f"; }, false},
        {"U+0085", [](auto& e) { e.details = "a\xc2\x85"; }, false},
        {"U+00A0", [](auto& e) { e.details = "a\xc2\xa0"; }, true},
        {"tab in name", [](auto& e) { e.profile_name = "a\tb"; }, false},
        {"64 Cyrillic letters",
         [](auto& e) {
             e.profile_name.clear();
             // Each letter takes two bytes, so the name is 128 bytes long and still accepted: the
             // limit of 64 counts characters, not bytes.
             for (int i = 0; i < 64; ++i)
                 e.profile_name += "\xd0\x96";
         },
         true},
        {"65 Cyrillic letters",
         [](auto& e) {
             e.profile_name.clear();
             // One letter more than the accepted case.
             for (int i = 0; i < 65; ++i)
                 e.profile_name += "\xd0\x96";
         },
         false},
        {"profile id 128", [](auto& e) { e.profile_id = std::string(128, 'p'); }, true},
        {"profile id 129", [](auto& e) { e.profile_id = std::string(129, 'p'); }, false},
        {"id 65", [](auto& e) { e.id = std::string(65, 'i'); }, false},
    };
    for (const auto& c : cases) {
        AuditEvents list = events(2);
        c.change(list[1]);
        auto identity = wmx_common::load_audit_signing_identity(store().device());
        // Signed after the change; otherwise the chain check would refuse the accepted cases as
        // well, and a refusal would prove nothing about the rule.
        ASSERT_TRUE(wmx_common::reanchor_audit_chain(list, identity->secret_key).ok());
        plant(stored_audit_json(list));
        // One bad event costs the whole log: the size is 0, not 1, although the other event is
        // valid.
        EXPECT_EQ(load().size(), c.accepted ? 2u : 0u) << c.what;
    }
}

TEST_F(LocalAccessAuditTest, AnAllLegacyLogIsResignedAtTheFirstView) {
    AuditEvents legacy = events(3, true);
    legacy[0].signature = "junk";  // ignored in legacy events
    std::string text = stored_audit_json(legacy);
    // A legacy writer left the chain members out.
    for (const char* member :
         {R"(,"chain_version":0)", R"(,"previous_hash":"")", R"(,"event_hash":"")"}) {
        // Each pass removes one occurrence, and the search repeats until none is left. The
        // signature members stay in the text, including the junk one.
        for (auto at = text.find(member); at != std::string::npos; at = text.find(member)) {
            text.erase(at, std::string_view(member).size());
        }
    }
    plant(text);
    // The view loads the log, and the load signs the legacy events and stores the result; no
    // append is needed.
    const std::string view = audit().local_access_audit_json();
    EXPECT_NE(view.find(R"("id":"00000000-0000-4000-8000-000000000003")"), std::string::npos);
    const auto signed_log = stored_events();
    ASSERT_EQ(signed_log.size(), 3u);
    EXPECT_TRUE(verifies(signed_log));
    // The oldest event stands last and begins the chain, so it has no predecessor to point at.
    EXPECT_EQ(signed_log[2].previous_hash, "");
    for (const auto& e : signed_log) {
        EXPECT_EQ(e.chain_version, 1);
        // The junk text and the empty signatures have both been replaced.
        EXPECT_EQ(e.signature.size(), 88u);
    }
}

// The append that reaches 200 events leaves the old ones alone; the next one has to drop the
// oldest and sign the rest again.
TEST_F(LocalAccessAuditTest, AppendAtTheEventLimit) {
    plant(stored_audit_json(events(199)));
    append();
    auto log = stored_events();
    ASSERT_EQ(log.size(), 200u);
    const AuditEvents kept(log.begin() + 1, log.end());
    // Comparing with a freshly built list works because signing the same events with the same key
    // gives the same signatures.
    EXPECT_EQ(kept, events(199));  // nothing re-signed
    append("profile_deleted");
    auto cut = stored_events();
    ASSERT_EQ(cut.size(), 200u);
    EXPECT_TRUE(verifies(cut));
    // The 201 events are cut to 200: log[199], the oldest, is dropped, and log[198] becomes the
    // new end.
    EXPECT_EQ(cut.back().id, log[198].id);  // the former oldest is gone
    EXPECT_EQ(cut.back().previous_hash, "");
    // The new event shifts the others by one, so cut[i] is the former log[i - 1]. Emptying
    // previous_hash at the oldest changes its hash, which changes the next event's previous_hash,
    // and so on up to the newest.
    for (std::size_t i = 1; i < cut.size(); ++i) {
        EXPECT_NE(cut[i].event_hash, log[i - 1].event_hash) << i;
        EXPECT_NE(cut[i].signature, log[i - 1].signature) << i;
    }
}

// 200 long events can pass the read limit: the append drops the oldest until the text fits.
TEST_F(LocalAccessAuditTest, AppendKeepsTheStoredLogWithinTheReadLimit) {
    AuditEvents list = events(199, true);
    for (auto& e : list) {
        e.details.clear();
        // 256 characters are the most the details may have, but here they take 768 bytes, which
        // makes the events large without breaking a field rule.
        for (int i = 0; i < 256; ++i)
            e.details += "\xe2\x82\xac";  // 3 bytes each
        e.profile_name = std::string(64, 'n');
        e.profile_id = std::string(128, 'p');
    }
    auto identity = wmx_common::load_audit_signing_identity(store().device());
    // Signed before measuring, so that the hashes and signatures count towards the size.
    ASSERT_TRUE(wmx_common::reanchor_audit_chain(list, identity->secret_key).ok());
    std::size_t keep = list.size();
    // Shortens the list from its old end until at least 500 bytes are left below the limit. The
    // event appended later has 960 bytes in its details, profile name and profile id alone.
    while (stored_audit_json(AuditEvents(list.begin(), list.begin() + keep)).size() >
           kAuditReadLimit - 500) {
        --keep;
    }
    list.resize(keep);
    // After the cut the last event still points at one that is gone, so the chain is built anew
    // from it.
    ASSERT_TRUE(wmx_common::reanchor_audit_chain(list, identity->secret_key).ok());
    plant(stored_audit_json(list));
    ASSERT_EQ(load().size(), keep);
    audit().append_local_access_audit_event("profile_updated", std::string(128, 'p'),
                                            std::string(64, 'n'), "", list[0].details);
    const auto log = stored_events();
    EXPECT_LE(stored().size(), kAuditReadLimit);
    // An append that dropped nothing would leave keep + 1 events.
    EXPECT_LT(log.size(), keep + 1);
    EXPECT_TRUE(verifies(log));
    // The shortened log passes the full load, signatures included, and not just the parser.
    EXPECT_EQ(load(), log);
}

TEST_F(LocalAccessAuditTest, AppendRefusesAnEventThatBreaksAFieldRule) {
    plant("[]");
    capture->clear();
    // A line break is a control character, which the field rules refuse; the next call's id is one
    // over the limit of 128. The append applies the rules that the load applies, so it cannot
    // store a log that would be refused later.
    append("profile_created", "bad\nid");
    append("profile_created", std::string(129, 'p'));
    EXPECT_EQ(module_lines(), (std::vector<std::string>{
                                  "WARN Refusing to record an invalid local access audit event",
                                  "WARN Refusing to record an invalid local access audit event"}));
    EXPECT_EQ(stored(), "[]");
    // A clock before the epoch gives 0, which no stored event may hold.
    system.clock_start = std::chrono::nanoseconds(-5'000'000'000);
    append();
    EXPECT_EQ(stored(), "[]");
}

TEST_F(LocalAccessAuditTest, ANewKeyPairRefusesTheLog) {
    plant(stored_audit_json(events(2)));
    ASSERT_EQ(load().size(), 2u);
    // Waits before the edit, so that no key pair store still under way lands after it.
    store().device().wait_for_key_pair_stores();
    store().device().edit([](wmx_common::config::Config& record) {
        // One flipped bit in each key keeps their lengths, so the identity can still be loaded and
        // the failure shows up in the chain check, not as an unavailable identity.
        record.key_pair.secret_key[5] ^= 1;
        record.key_pair.public_key[5] ^= 1;
        return true;
    });
    restart_all();
    capture->clear();
    EXPECT_TRUE(load().empty());
    EXPECT_EQ(module_lines(), std::vector<std::string>{
                                  "WARN Local access audit integrity check failed; ignoring it"});
}

// A key pair the chain cannot use: a stored log is refused, an empty one loads but takes no
// event.
TEST_F(LocalAccessAuditTest, NoUsableSigningIdentity) {
    // Built while the keys still work, since signing needs them.
    const std::string chained = stored_audit_json(events(2));
    const std::function<void(wmx_common::config::KeyPair&)> breaks[] = {
        [](auto& pair) { pair.secret_key.resize(32); },
        [](auto& pair) { pair.public_key.resize(31); },
    };
    store().device().wait_for_key_pair_stores();
    // Each round starts from this copy, so only one of the two keys has a wrong length at a time.
    const auto good = store().device().get_key_pair();
    const std::vector<std::string> unavailable = {
        "WARN Local access audit signing identity is unavailable"};
    for (const auto& change : breaks) {
        store().device().edit([&](wmx_common::config::Config& record) {
            record.key_pair = good;
            change(record.key_pair);
            return true;
        });
        restart_all();
        plant(chained);
        capture->clear();
        EXPECT_TRUE(load().empty());
        EXPECT_EQ(module_lines(), unavailable);
        EXPECT_EQ(audit().local_access_audit_json(), integrity_row());
        capture->clear();
        append();
        // Two lines: the load inside the append reports the identity, then the append refuses the
        // log it could not read.
        EXPECT_EQ(
            module_lines(),
            (std::vector<std::string>{
                unavailable[0], "WARN Refusing to append to an unreadable local access audit"}));
        EXPECT_EQ(stored(), chained);
        // An empty log has no signature to check, so it loads and is viewed without the identity.
        // Only the append needs the key.
        for (const std::string empty : {"[]", ""}) {
            plant(empty);
            EXPECT_EQ(audit().local_access_audit_json(), "[]");
            capture->clear();
            append();
            // One line, not two: the load passed silently, and the append stopped when it needed
            // the key.
            EXPECT_EQ(module_lines(), unavailable) << empty;
            EXPECT_EQ(stored(), empty);
        }
    }
}

// Signing into memory cannot fail; each path that handles a failure is reached through a failing
// step put in its place, and none of them stores anything.
TEST_F(LocalAccessAuditTest, SigningFailuresStoreNothing) {
    // The failing steps, the text planted, the lines one append must log, and whether the planted
    // text still loads with those steps in place.
    struct Case {
        AuditChainSigning signing;
        std::string planted;
        std::vector<std::string> append_lines;
        bool loads;
    };
    const std::string legacy = stored_audit_json(events(3, true));
    const std::string migrate = "WARN Failed to migrate local access audit chain";
    // The first log is legacy, so already its load needs the re-anchoring that fails. The second
    // is signed and full: it loads, but an append has to drop an event and re-anchor. The third is
    // empty, so the append gets as far as signing its first event.
    const Case cases[] = {
        {{.reanchor = failing_reanchor},
         legacy,
         {migrate, "WARN Refusing to append to an unreadable local access audit"},
         false},
        {{.reanchor = failing_reanchor},
         stored_audit_json(events(200)),
         {"WARN Failed to re-anchor local access audit: no chain"},
         true},
        {{.sign = failing_sign},
         "[]",
         {"WARN Failed to sign local access audit event: no signature"},
         true},
    };
    for (const auto& c : cases) {
        use_signing(c.signing);
        plant(c.planted);
        const int before = renames();
        capture->clear();
        if (c.loads) {
            // A log that loads is shown as usual, without a warning: the failing step is not
            // reached before the append.
            EXPECT_NE(audit().local_access_audit_json(), integrity_row()) << c.append_lines[0];
            EXPECT_TRUE(module_lines().empty()) << c.append_lines[0];
        } else {
            EXPECT_TRUE(load().empty());
            EXPECT_EQ(module_lines(), std::vector<std::string>{migrate});
            EXPECT_EQ(audit().local_access_audit_json(), integrity_row());
        }
        capture->clear();
        append();
        EXPECT_EQ(module_lines(), c.append_lines);
        EXPECT_EQ(stored(), c.planted) << c.append_lines[0];
        EXPECT_EQ(renames(), before) << c.append_lines[0];
    }
    // Below the event limit nothing is re-anchored.
    use_signing({.reanchor = failing_reanchor});
    // With 199 events the append reaches 200 and drops nothing, so it succeeds although
    // re-anchoring would fail. The planted list itself is signed by the library function, not
    // through the failing step.
    plant(stored_audit_json(events(199)));
    append();
    EXPECT_EQ(stored_events().size(), 200u);
}

// The option is fixed by the override map: the migrated log cannot be stored, and is used all
// the same, at every load.
TEST_F(LocalAccessAuditTest, AMigratedLogThatCannotBeStoredIsStillUsed) {
    const AuditEvents legacy = events(3, true);
    const std::string text = stored_audit_json(legacy);
    store().settings().override_settings.replace({{kKey, text}});
    const std::string unstored =
        "WARN Failed to persist migrated local access audit: another value of the option is in "
        "force";
    // The second round shows that the migration is repeated: the first one stored nothing, so the
    // legacy text is found again and the same warning is logged.
    for (int round = 0; round < 2; ++round) {
        capture->clear();
        const auto loaded = load();
        ASSERT_EQ(loaded.size(), 3u);
        // The returned events are signed in memory, while the stored text remains unsigned.
        EXPECT_TRUE(verifies(loaded));
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            EXPECT_EQ(loaded[i].id, legacy[i].id);
            EXPECT_EQ(loaded[i].details, legacy[i].details);
        }
        EXPECT_EQ(module_lines(), std::vector<std::string>{unstored});
        EXPECT_EQ(stored(), text);
    }
    const std::string view = audit().local_access_audit_json();
    EXPECT_NE(view.find(legacy[2].id), std::string::npos) << view;
    // Failing to store the migrated log does not make it a refused one, so the view shows its
    // events and no integrity row.
    EXPECT_EQ(view.find("audit_integrity_error"), std::string::npos) << view;
}

TEST_F(LocalAccessAuditTest, StoreFailsWhenAnotherValueWins) {
    plant("[]");
    // The override holds the same empty log, so loading and signing succeed and storing the new
    // text is the step that fails.
    store().settings().override_settings.replace({{kKey, "[]"}});
    capture->clear();
    append();
    EXPECT_EQ(module_lines(), std::vector<std::string>{"WARN Failed to store local access audit: "
                                                       "another value of the option is in force"});
}

TEST_F(LocalAccessAuditTest, ViewMembersAndIntegrityRowTime) {
    plant("[]");
    append();
    // Copied out of the temporary list, so the event outlives this statement.
    const auto e = stored_events()[0];
    // The view has its members in alphabetical order and leaves out the chain version, hashes and
    // signature that the stored form carries.
    EXPECT_EQ(audit().local_access_audit_json(),
              fmt::format(R"([{{"action":"profile_created","details":"revoked_sessions=0",)"
                          R"("device_id":"{}","id":"{}","occurred_at":{},"peer_id":"",)"
                          R"("profile_id":"p9","profile_name":"Lab"}}])",
                          e.device_id, e.id, e.occurred_at));
    plant("{}");
    EXPECT_EQ(audit().local_access_audit_json(), integrity_row());
    // Nothing is stored in between, yet the expected row moves by 5 ms: its time is that of the
    // view, not of the moment the log went bad.
    system.clock_start += std::chrono::milliseconds(5);
    EXPECT_EQ(audit().local_access_audit_json(), integrity_row());
}

TEST_F(LocalAccessAuditTest, PoisonedLockDropsAppendsAndEmptiesTheView) {
    // A valid event is in the log, so the empty view below can only come from the poisoned lock.
    plant(stored_audit_json(events(1)));
    try {
        PoisoningMutex::Guard guard(audit().lock());
        // The exception leaves the scope while the guard is held, which poisons the mutex for the
        // later calls on the same audit object.
        throw std::runtime_error("abnormal end");
    } catch (const std::runtime_error&) {
    }
    const std::string before = stored();
    capture->clear();
    // A poisoned lock gives an empty list and not the integrity row, and neither the view nor the
    // append logs anything.
    EXPECT_EQ(audit().local_access_audit_json(), "[]");
    append();
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(module_lines().empty());
}

// The stored form to the byte, and how the reader takes an event with one member left out or
// in the array form: the chain members and those after peer_id read as their defaults when
// absent, the others must be there.
TEST(LocalAccessAuditStoredForm, MembersInOrderAndTheOnesThatMayBeLeftOut) {
    LocalAccessAuditEvent full = legacy_event(7);
    full.peer_id = "peer";
    full.chain_version = 1;
    full.previous_hash = "ph";
    full.event_hash = "eh";
    full.signature = "sg";
    const std::string object =
        R"({"id":"00000000-0000-4000-8000-000000000007","occurred_at":1700000000007,)"
        R"("action":"profile_updated","profile_id":"p1","profile_name":"Desk",)"
        R"("device_id":"123456789","peer_id":"peer","details":"revoked_sessions=0",)"
        R"("chain_version":1,"previous_hash":"ph","event_hash":"eh","signature":"sg"})";
    ASSERT_EQ(stored_audit_json({full}), "[" + object + "]");
    // The same text is read back to an equal event, so writer and reader agree on all twelve
    // members.
    ASSERT_EQ(parse_audit_events("[" + object + "]").value(), AuditEvents{full});

    struct Case {
        const char* left_out;  // the member's text as `object` writes it, comma included
        // What the event reads as without it; nullptr where it is refused.
        std::function<void(LocalAccessAuditEvent&)> default_it;
        const char* refusal;
    };
    const Case cases[] = {
        {R"("id":"00000000-0000-4000-8000-000000000007",)", nullptr, "missing field `id`"},
        {R"("occurred_at":1700000000007,)", nullptr, "missing field `occurred_at`"},
        {R"("action":"profile_updated",)", nullptr, "missing field `action`"},
        {R"("profile_id":"p1",)", nullptr, "missing field `profile_id`"},
        {R"("profile_name":"Desk",)", nullptr, "missing field `profile_name`"},
        {R"("device_id":"123456789",)", nullptr, "missing field `device_id`"},
        {R"("peer_id":"peer",)", [](auto& e) { e.peer_id.clear(); }, nullptr},
        {R"("details":"revoked_sessions=0",)", [](auto& e) { e.details.clear(); }, nullptr},
        {R"("chain_version":1,)", [](auto& e) { e.chain_version = 0; }, nullptr},
        {R"("previous_hash":"ph",)", [](auto& e) { e.previous_hash.clear(); }, nullptr},
        {R"("event_hash":"eh",)", [](auto& e) { e.event_hash.clear(); }, nullptr},
        {R"(,"signature":"sg")", [](auto& e) { e.signature.clear(); }, nullptr},
    };
    for (const auto& c : cases) {
        std::string text = object;
        const auto at = text.find(c.left_out);
        ASSERT_NE(at, std::string::npos) << c.left_out;
        // The comma goes with the member, which keeps the rest valid JSON. The signature is last,
        // so its text begins with the comma instead of ending with one.
        text.erase(at, std::string_view(c.left_out).size());
        const auto parsed = parse_audit_events("[" + text + "]");
        if (c.default_it == nullptr) {
            ASSERT_FALSE(parsed.ok()) << c.left_out;
            EXPECT_NE(parsed.error().text.find(c.refusal), std::string::npos)
                << c.left_out << ": " << parsed.error().text;
            continue;
        }
        // Only the member left out differs from the full event, so a reader that disturbed another
        // member would fail the comparison.
        LocalAccessAuditEvent expected = full;
        c.default_it(expected);
        ASSERT_TRUE(parsed.ok()) << c.left_out << ": " << parsed.error().text;
        EXPECT_EQ(*parsed, AuditEvents{expected}) << c.left_out;
    }

    // The array form: element i is member i, and a short array may end once only members with
    // a default remain.
    const std::string six =
        R"([["00000000-0000-4000-8000-000000000007",1700000000007,"profile_updated","p1",)"
        R"("Desk","123456789"]])";
    // Six elements end at device_id, the last member that must be present; the other six take
    // their defaults, an empty text or version 0.
    LocalAccessAuditEvent first_six = full;
    first_six.peer_id = first_six.details = first_six.previous_hash = first_six.event_hash =
        first_six.signature = "";
    first_six.chain_version = 0;
    EXPECT_EQ(parse_audit_events(six).value(), AuditEvents{first_six});
    // With all twelve elements the last one is read as the signature, which shows that positions
    // are not shifted along the way.
    EXPECT_EQ(parse_audit_events(R"([["a",1,"b","p","n","d","q","x",1,"ph","eh","sg"]])")
                  .value()
                  .at(0)
                  .signature,
              "sg");
    // One element short of the six required: device_id has no value, and the error gives the
    // length found.
    const auto five = parse_audit_events(R"([["a",1,"b","p","n"]])");
    ASSERT_FALSE(five.ok());
    EXPECT_NE(five.error().text.find("invalid length 5, expected struct LocalAccessAuditEvent"),
              std::string::npos)
        << five.error().text;
}

// Every single-bit flip of a stored 3-event log, and every cut of it, is refused or loads as
// the very same events. The text lives in the override map, so no load writes a file.
TEST_F(LocalAccessAuditTest, NoBitFlipOrCutLoadsOtherEvents) {
    const AuditEvents good = events(3);
    const std::string text = stored_audit_json(good);
    // Accepts two outcomes: nothing loaded, or events equal to the signed ones. A variant that
    // loads with any difference fails.
    const auto loads_same_or_nothing = [&](const std::string& variant) {
        store().settings().override_settings.replace({{kKey, variant}});
        const auto loaded = load();
        return loaded.empty() || loaded == good;
    };
    // Nearly every variant is refused with a warning, so the capture for these loops is set to the
    // error level.
    platform::log::ScopedCapture quiet(platform::log::Level::error);
    for (std::size_t i = 0; i < text.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string flipped = text;
            // Many flips keep the JSON valid: bit 0 turns the digit 1 (0x31) into 0 (0x30). Such a
            // change in a time or an id has to be caught by the chain, not by the parser.
            flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
            ASSERT_TRUE(loads_same_or_nothing(flipped)) << i << ":" << bit;
        }
    }
    // Starts at 1 because the empty text is a blank log that loads as empty anyway, and stops
    // before the full length, which is the intact log.
    for (std::size_t length = 1; length < text.size(); ++length) {
        ASSERT_TRUE(loads_same_or_nothing(text.substr(0, length))) << length;
    }
}

}  // namespace
