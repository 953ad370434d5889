#include "core/settings/settings_schema.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/settings/settings_values.h"

namespace velkarin {

namespace {

// A row of the schema; the default goes in braces, so a default that its kind cannot hold
// exactly does not compile.
template <SettingKind K>
constexpr SettingSpec schema_row(std::string_view key, typename SettingTypes<K>::Default value,
                                 NumberRange valid, std::optional<NumberRange> slider) {
    SettingSpec spec{key, K, {}, 0.0, false, valid, slider};
    if constexpr (K == SettingKind::Text) {
        spec.default_text = value;
    } else if constexpr (K == SettingKind::Truth) {
        spec.default_truth = value;
    } else {
        spec.default_number = value;
    }
    return spec;
}

// The settings, in file order.
#define VELKARIN_SCHEMA_ROW(key, kind, default_value, valid, slider) \
    schema_row<SettingKind::kind>(#key, {default_value}, valid, slider),
constexpr std::array SCHEMA = {VELKARIN_SETTING_ROWS(VELKARIN_SCHEMA_ROW)};
#undef VELKARIN_SCHEMA_ROW

// SettingsValues holds a member for every row, of the row's kind, in the row's order, and no
// other member.
#define VELKARIN_MEMBER_OF_ITS_KIND(key, kind, default_value, valid, slider) \
    static_assert(std::is_same_v<decltype(SettingsValues::key), SettingValue<SettingKind::kind>>);
VELKARIN_SETTING_ROWS(VELKARIN_MEMBER_OF_ITS_KIND)
#undef VELKARIN_MEMBER_OF_ITS_KIND

// Designated initialisers compile only in the order of the members.
#define VELKARIN_DESIGNATED_MEMBER(key, kind, default_value, valid, slider) .key = {},
static_assert(
    requires { SettingsValues{VELKARIN_SETTING_ROWS(VELKARIN_DESIGNATED_MEMBER)}; },
    "the members of SettingsValues are not in the order of the rows");
#undef VELKARIN_DESIGNATED_MEMBER

// Converts to anything: stands for one member's initialiser when members are counted.
struct AnyMember {
    template <class T>
    operator T() const;  // only named in unevaluated operands
};

// The number of members of the aggregate T: the most initialisers that T{...} takes.
template <class T, class... Initialisers>
constexpr std::size_t member_count(Initialisers... initialisers) {
    if constexpr (requires { T{initialisers..., AnyMember{}}; })
        return member_count<T>(initialisers..., AnyMember{});
    else
        return sizeof...(initialisers);
}
static_assert(member_count<SettingsValues>() == SCHEMA.size(),
              "SettingsValues has a member that is not a row of the schema");

}  // namespace

std::span<const SettingSpec> settings_schema() {
    return SCHEMA;
}

const SettingSpec& setting_spec(std::string_view key) {
    for (const SettingSpec& spec : SCHEMA)
        if (spec.key == key)
            return spec;
    throw std::out_of_range("no setting named " + std::string(key));
}

SettingsMap default_value(const SettingSpec& spec) {
    switch (spec.kind) {
        case SettingKind::Text:
            return std::string(spec.default_text);
        case SettingKind::Integer:
            return static_cast<int>(spec.default_number);
        case SettingKind::Decimal:
            return spec.default_number;
        case SettingKind::Truth:
            return spec.default_truth;
    }
    return nullptr;
}

std::optional<SettingsMap> usable_value(const SettingSpec& spec, const SettingsMap& value) {
    switch (spec.kind) {
        case SettingKind::Text:
            if (value.is_string())
                return value;
            return std::nullopt;
        case SettingKind::Truth:
            if (value.is_boolean())
                return value;
            return std::nullopt;
        case SettingKind::Integer:
        case SettingKind::Decimal:
            break;
    }
    if (!value.is_number())
        return std::nullopt;
    // Every integer the valid ranges admit is exactly a double, and one beyond them stays
    // beyond them as a double.
    const double d = value.get<double>();
    if (!std::isfinite(d) || !spec.valid.contains(d))
        return std::nullopt;
    if (spec.kind == SettingKind::Decimal)
        return value;
    if (value.is_number_integer())
        return SettingsMap(static_cast<int>(value.get<std::int64_t>()));
    if (std::trunc(d) != d)
        return std::nullopt;
    return SettingsMap(static_cast<int>(d));
}

SettingsMap setting_value(const SettingsMap& settings, std::string_view key) {
    const SettingSpec& spec = setting_spec(key);
    if (settings.is_object()) {
        if (const auto it = settings.find(key); it != settings.end())
            if (std::optional<SettingsMap> usable = usable_value(spec, *it))
                return *std::move(usable);
    }
    return default_value(spec);
}

}  // namespace velkarin
