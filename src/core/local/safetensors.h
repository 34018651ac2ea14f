#pragma once

#include <QFile>
#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// A safetensors file of float32 tensors (a model hub's weights), mapped, never copied.
// The header is checked before anything is read: a tensor must lie inside the file, not
// overlap the header and match its shape, so a damaged or hostile file fails cleanly.
class SafeTensors {
public:
    struct Tensor {
        std::vector<std::int64_t> shape;
        const float* data = nullptr;
    };

    explicit SafeTensors(const QString& path); // throws Failure naming the file
    SafeTensors(const SafeTensors&) = delete;
    SafeTensors& operator=(const SafeTensors&) = delete;

    // The tensor called `name`, which must have `shape`; fails naming it otherwise.
    const float* get(const QString& name, const std::vector<std::int64_t>& shape) const;

private:
    QString m_path;
    std::unique_ptr<QFile> m_file;
    QHash<QString, Tensor> m_tensors;
};
