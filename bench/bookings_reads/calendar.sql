\set n random(1, 200)
\set booking 100000000000 + :n * 100 + random(1, 50)
SELECT id, user_id, start_time, status, COALESCE(notes, ''), created_by, created_at, updated_at, COALESCE((SELECT SUM(COALESCE(bs.override_duration_minutes, s.duration_minutes)) FROM booking_services bs JOIN services s ON bs.service_id = s.id WHERE bs.booking_id = bookings.id), 60) FROM bookings WHERE id = :booking AND user_id = :n;
SELECT s.name, COALESCE(bs.override_price, s.price) FROM booking_services bs JOIN services s ON bs.service_id = s.id WHERE bs.booking_id = :booking;
