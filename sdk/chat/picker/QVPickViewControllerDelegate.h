#pragma once
class QVCellModel;

// Told the row the applicant picked.
class QVPickViewControllerDelegate {
public:
    virtual ~QVPickViewControllerDelegate() = default;
    virtual void pick(const QVCellModel& model) = 0;
};
