// Library entry module of both deliverables: attach and detach of the driver.
