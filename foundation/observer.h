#pragma once
// Observer pattern: a subject (Observable_Iface) notifies observers, handing
// itself and an Observer_Argument that carries a value in both directions.

#include <any>
#include <string>

#include <nlohmann/json.hpp>

class Observer_Argument {
public:
    Observer_Argument() = default;

    // Replaces the value with a copy.
    void set(const std::any& value);

    // The value as a string; on a type mismatch an empty string, failed = true
    // and the error text set.
    std::string getString(bool& failed);
    // The value as a JSON document; on a type mismatch [null], failed = true.
    nlohmann::json getJson(bool& failed);

    // The value as stored, for observers that read other types (a message id
    // and send result, for instance).
    const std::any& getValue() const;

    std::string getError() const;
    // Error text: operation,what,<1 when a value is held else 0>,<type name>.
    void setError(const std::string& operation, const std::string& what);

private:
    std::any value_;
    std::string error_;
};

class Observable_Iface;

class Observer_Iface {
public:
    virtual ~Observer_Iface() = default;
    // Either pointer may be null.
    virtual void update(Observable_Iface* subject, Observer_Argument* argument) = 0;
};

class Observable_Iface {
public:
    virtual ~Observable_Iface() = default;
    // Set by an observer for the notifier to read; cleared by the notifier
    // before it notifies.
    bool result = false;
};
