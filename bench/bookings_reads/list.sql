\set n random(1, 200)
\set per_page 10
\set offset 0
SELECT COUNT(*) FROM bookings WHERE user_id = :n;
SELECT id, start_time, status, notes, created_at, updated_at, created_by, COALESCE((SELECT SUM(CASE WHEN bs.override_price IS NOT NULL THEN bs.override_price ELSE s.price END) FROM booking_services bs JOIN services s ON bs.service_id = s.id WHERE bs.booking_id = bookings.id), 0) as total_amount, (SELECT COALESCE(SUM(amount), 0) FROM payments WHERE booking_id = bookings.id AND status = 'completed') as amount_paid, COALESCE((SELECT SUM(CASE WHEN bs.override_duration_minutes IS NOT NULL THEN bs.override_duration_minutes ELSE s.duration_minutes END) FROM booking_services bs JOIN services s ON bs.service_id = s.id WHERE bs.booking_id = bookings.id), 0) as duration_minutes FROM bookings WHERE user_id = :n ORDER BY start_time ASC LIMIT :per_page OFFSET :offset;
