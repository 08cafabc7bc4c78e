#pragma once
#include <string>
#include <vector>

#include "sdk/core/texts/QVCellModel.h"

// One picker section: the letter its rows' names begin with (header and index title) and its rows.
class QVSectionModel {
public:
    QVSectionModel(std::string name, std::vector<QVCellModel> cellModels)
        : name_(std::move(name)), cellModels_(std::move(cellModels)) {}
    const std::string& name() const { return name_; }
    const std::vector<QVCellModel>& cellModels() const { return cellModels_; }
    friend bool operator==(const QVSectionModel&, const QVSectionModel&) = default;

private:
    std::string name_;
    std::vector<QVCellModel> cellModels_;
};
