#pragma once
#include <string>

// One picker row: the key sent back as the picked item and the name shown and searched.
class QVCellModel {
public:
    QVCellModel(std::string key, std::string name) : key_(std::move(key)), name_(std::move(name)) {}
    const std::string& key() const { return key_; }
    const std::string& name() const { return name_; }
    friend bool operator==(const QVCellModel&, const QVCellModel&) = default;

private:
    std::string key_;
    std::string name_;
};
