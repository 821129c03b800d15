// The interface files in data/dbus describe the running object exactly: the
// object the window serves, introspected on a private dbus-daemon, has the
// interfaces, members, argument names and signatures, property types and
// access, and annotations that the files give, and nothing more (the bus's
// own org.freedesktop.DBus.* interfaces aside). Comments and white space do
// not count.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.hpp"
#include "desktop/application.hpp"
#include "support/private_bus.hpp"

namespace hushlink::desktop {
namespace {

// One tag as read_tags sees it. A self-closing tag has neither opens nor closes set.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    bool opens = false;   // <x ...> rather than <x .../>
    bool closes = false;  // </x>
};

// Replaces the five named XML entities and copies every other character as it is. An unknown name,
// a numeric reference, or a "&" with no ";" after it therefore stays literal.
std::string decode_entities(std::string_view text) {
    static const std::map<std::string_view, char> kEntities = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t semicolon = text.find(';', i);
        if (text[i] == '&' && semicolon != std::string_view::npos) {
            if (auto it = kEntities.find(text.substr(i + 1, semicolon - i - 1)); it != kEntities.end()) {
                out += it->second;
                i = semicolon;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The tags of an introspection document in their order; the declaration,
// the document type, comments and text between tags are skipped. Empty on
// a document it cannot read.
std::vector<Element> read_tags(std::string_view xml) {
    std::vector<Element> tags;
    std::size_t at = 0;
    while ((at = xml.find('<', at)) != std::string_view::npos) {
        // Comments are skipped whole, so a "<" or ">" inside them, as in the first test document,
        // creates no tag. A comment that is never closed makes the whole document unreadable.
        if (xml.substr(at, 4) == "<!--") {
            at = xml.find("-->", at);
            if (at == std::string_view::npos) return {};
            at += 3;
            continue;
        }
        const std::size_t end = xml.find('>', at);
        if (end == std::string_view::npos) return {};
        std::string_view tag = xml.substr(at + 1, end - at - 1);
        at = end + 1;
        // Skips the declaration and the document type, which begin with "?" and "!".
        if (tag.starts_with('?') || tag.starts_with('!')) continue;
        Element e;
        if (tag.starts_with('/')) {
            e.closes = true;
            tag.remove_prefix(1);
        } else if (tag.ends_with('/')) {
            tag.remove_suffix(1);
        } else {
            e.opens = true;
        }
        std::size_t i = 0;
        auto blank = [&] { return i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i])); };
        while (i < tag.size() && !blank()) e.name += tag[i++];
        for (;;) {
            while (blank()) ++i;
            if (i >= tag.size()) break;
            const std::size_t equals = tag.find('=', i);
            // An attribute needs an "=" with a character after it. Anything else makes the whole
            // document unreadable, and an empty tag list is returned.
            if (equals == std::string_view::npos || equals + 1 >= tag.size()) return {};
            std::string key(tag.substr(i, equals - i));
            const char quote = tag[equals + 1];
            const std::size_t close = tag.find(quote, equals + 2);
            // Values may be in double or single quotes, which is why the second test document,
            // written with single quotes, reads the same. An unquoted or unclosed value ends the
            // read.
            if ((quote != '"' && quote != '\'') || close == std::string_view::npos) return {};
            e.attributes[key] = decode_entities(tag.substr(equals + 2, close - equals - 2));
            i = close + 1;
        }
        tags.push_back(std::move(e));
    }
    return tags;
}

// One line per thing a caller can see, e.g. "io.github.hushlink.Device1.Apply
// method arg 0 in a{ss} settings"; the bus's own interfaces and child nodes
// are left out.
std::set<std::string> description(std::string_view xml) {
    std::set<std::string> lines;
    // The three stacks grow together on an opening interface, method, signal or property tag and
    // shrink together on the matching closing tag. A self-closing member pushes nothing and needs
    // no pop.
    std::vector<std::string> path;  // interface, member: where the current tag is
    std::vector<std::string> kinds;
    std::vector<int> args;          // the next argument's index, per member
    bool skipping = false;
    for (const Element& e : read_tags(xml)) {
        if (e.closes) {
            // Skipping ends with the interface, so the next interface is judged on its own name.
            if (e.name == "interface") skipping = false;
            if ((e.name == "interface" || e.name == "method" || e.name == "signal" || e.name == "property") &&
                !path.empty()) {
                path.pop_back();
                kinds.pop_back();
                args.pop_back();
            }
            continue;
        }
        const auto attr = [&](const char* key) {
            auto it = e.attributes.find(key);
            return it == e.attributes.end() ? std::string() : it->second;
        };
        // Both the root node and child nodes give no line; a closing node pops nothing.
        if (e.name == "node") continue;
        if (e.name == "interface") {
            skipping = attr("name").starts_with("org.freedesktop.DBus.");
        }
        if (skipping) {
            // A skipped interface is still pushed, so that its closing tag pops a matching entry
            // and the stacks stay balanced.
            if (e.name == "interface" && e.opens) {
                path.push_back(attr("name"));
                kinds.push_back("interface");
                args.push_back(0);
            }
            continue;
        }
        const std::string where = path.empty() ? std::string() : path.back();
        std::string line;
        if (e.name == "interface") {
            line = fmt::format("{} interface", attr("name"));
        } else if (e.name == "method" || e.name == "signal") {
            line = fmt::format("{}.{} {}", where, attr("name"), e.name);
        } else if (e.name == "property") {
            line = fmt::format("{}.{} property {} {}", where, attr("name"), attr("type"), attr("access"));
        } else if (e.name == "arg") {
            std::string direction = attr("direction");
            // An arg without a direction counts as out in a signal and as in in a method, so both
            // test documents give the same line for the signal's argument.
            if (direction.empty()) direction = kinds.back() == "signal" ? "out" : "in";
            // Arguments are numbered in document order within each member, so their order is part
            // of what is compared.
            line = fmt::format("{} {} arg {} {} {} {}", where, kinds.back(), args.back()++, direction, attr("type"),
                               attr("name"));
        } else if (e.name == "annotation") {
            line = fmt::format("{} annotation {}={}", where, attr("name"), attr("value"));
        } else {
            // An element of any other kind still gives a line, so it appears in the comparison
            // instead of passing unseen.
            line = fmt::format("{} unknown element <{}>", where, e.name);
        }
        lines.insert(line);
        if (e.opens && (e.name == "interface" || e.name == "method" || e.name == "signal" || e.name == "property")) {
            path.push_back(e.name == "interface" ? attr("name") : fmt::format("{}.{}", where, attr("name")));
            kinds.push_back(e.name);
            args.push_back(0);
        }
    }
    return lines;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    // A file that cannot be opened reads as an empty string, which the test below refuses.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lines_of(const std::set<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += "  " + line + "\n";
    return out;
}

TEST(IntrospectionDescription, KeepsWhatACallerSeesAndDropsTheRest) {
    // The comment holding "<", the Peer interface and the child node must all drop out, and the
    // signal's argument must default to out.
    const std::string_view first = R"(<!DOCTYPE node><!-- a <comment> -->
<node><interface name="a.B"><method name="M"><arg name="x" type="a{sv}" direction="in"/>
<arg type="s" name="y" direction="out"/></method><signal name="S"><arg type="u" name="n"/></signal>
<property name="P" type="t" access="read"><annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="const"/></property>
</interface><interface name="org.freedesktop.DBus.Peer"><method name="Ping"/></interface><node name="child"/></node>)";
    // The same with other spacing, quotes and attribute order.
    const std::string_view second = R"(<node>
  <interface name='a.B'>
    <method name="M">
      <arg direction="in" type="a{sv}" name="x"/>
      <arg direction="out" type="s" name="y"/>
    </method>
    <signal name="S"><arg type="u" name="n" direction="out"/></signal>
    <property access="read" type="t" name="P">
      <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="const"/>
    </property>
  </interface>
</node>)";
    const std::set<std::string> want = {
        "a.B interface",
        "a.B.M method",
        "a.B.M method arg 0 in a{sv} x",
        "a.B.M method arg 1 out s y",
        "a.B.S signal",
        "a.B.S signal arg 0 out u n",
        "a.B.P property t read",
        "a.B.P annotation org.freedesktop.DBus.Property.EmitsChangedSignal=const",
    };
    EXPECT_EQ(description(first), want);
    EXPECT_EQ(description(second), want);
    // The arguments' order, a signature and the access are part of it.
    EXPECT_NE(description(R"(<node><interface name="a.B"><method name="M"><arg name="y" type="s" direction="out"/>
<arg name="x" type="a{sv}" direction="in"/></method></interface></node>)"),
              description(R"(<node><interface name="a.B"><method name="M"><arg name="x" type="a{sv}" direction="in"/>
<arg name="y" type="s" direction="out"/></method></interface></node>)"));
}

TEST(InterfaceFiles, DescribeTheRunningObjectExactly) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.error();
    auto [sender, receiver] = make_channel<AppRequest>();
    ClaimOptions options;
    options.bus_address = bus.address();
    options.parse_settings = cli::parse_named_settings;
    // The service is claimed as it is in the device tests, so the object introspected here is the
    // one those tests call.
    Claim claim = claim_instance(std::move(sender), std::nullopt, std::move(options));
    ASSERT_TRUE(std::holds_alternative<Claimed>(claim));

    auto client = sdbus::createSessionBusConnectionWithAddress(bus.address());
    std::string xml;
    sdbus::createProxy(*client, std::string(kAppId), object_path(kAppId))
        ->callMethod("Introspect")
        .onInterface("org.freedesktop.DBus.Introspectable")
        .storeResultsTo(xml);
    const std::set<std::string> running = description(xml);

    std::set<std::string> files;
    // HUSHLINK_DBUS_DIR is a macro defined outside these files. The two files are merged into one
    // set, so each side is compared as a whole.
    for (const char* name : {"io.github.hushlink.Device1.xml", "org.freedesktop.Application.xml"}) {
        const std::string text = file_text(fmt::format("{}/{}", HUSHLINK_DBUS_DIR, name));
        ASSERT_FALSE(text.empty()) << name;
        files.merge(description(text));
    }
    // These checks make sure the files were read as interface files. Without them, two unreadable
    // files would give an empty set and an empty difference.
    ASSERT_TRUE(files.contains("io.github.hushlink.Device1 interface")) << lines_of(files);
    ASSERT_TRUE(files.contains("org.freedesktop.Application interface")) << lines_of(files);

    std::set<std::string> only_running, only_files;
    // Differences in both directions are kept, and each is printed line by line when it is not
    // empty.
    std::ranges::set_difference(running, files, std::inserter(only_running, only_running.end()));
    std::ranges::set_difference(files, running, std::inserter(only_files, only_files.end()));
    EXPECT_TRUE(only_running.empty()) << "served but not in the files:\n" << lines_of(only_running);
    EXPECT_TRUE(only_files.empty()) << "in the files but not served:\n" << lines_of(only_files);
    // Releases the claimed name once the comparison is done.
    std::get<Claimed>(claim).service->shutdown();
}

}  // namespace
}  // namespace hushlink::desktop
